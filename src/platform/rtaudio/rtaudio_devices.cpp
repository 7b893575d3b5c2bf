/*
 * Lists audio devices through RtAudio for the audio engine's device lister interface. Each call
 * builds its own RtAudio object with warnings turned off, reads from it and lets it go. Any
 * std::exception it throws becomes an empty optional instead of escaping. A device that fails to
 * probe still takes a slot in the list, as a value-initialized entry.
 */
#include "platform/rtaudio/rtaudio_devices.hpp"

#include <RtAudio.h>

#include <exception>
#include <optional>

namespace ruvane::platform {
namespace {

using audio_engine::DeviceEntry;

class RtAudioLister final : public audio_engine::AudioDeviceLister {
 public:
  std::optional<std::string> default_input_name() override { return default_name(true); }
  std::optional<std::string> default_output_name() override { return default_name(false); }

  std::optional<std::vector<DeviceEntry>> devices() override {
    try {
      RtAudio audio;
      audio.showWarnings(false);
      std::vector<DeviceEntry> out;
      const unsigned count = audio.getDeviceCount();
      // An unprobed device still pushes one entry, so positions in the result match RtAudio's
      // device indices.
      for (unsigned i = 0; i < count; ++i) {
        out.push_back(entry(audio, i));
      }
      return out;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  // One device; a device that cannot be probed has no readable name.
  static DeviceEntry entry(RtAudio& audio, unsigned index) {
    try {
      const auto info = audio.getDeviceInfo(index);
      if (!info.probed) return {};
      return {info.name, info.inputChannels > 0, info.outputChannels > 0};
    } catch (const std::exception&) {
      return {};
    }
  }

  static std::optional<std::string> default_name(bool input) {
    try {
      RtAudio audio;
      audio.showWarnings(false);
      if (audio.getDeviceCount() == 0) return std::nullopt;
      const unsigned index = input ? audio.getDefaultInputDevice() : audio.getDefaultOutputDevice();
      const auto info = audio.getDeviceInfo(index);
      // The default counts only if it probed and has channels in the direction asked for; an
      // output-only default asked for as input gives nullopt.
      const bool usable = info.probed && (input ? info.inputChannels : info.outputChannels) > 0;
      if (!usable) return std::nullopt;
      return info.name;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

}  // namespace

std::unique_ptr<audio_engine::AudioDeviceLister> make_rtaudio_lister() {
  return std::make_unique<RtAudioLister>();
}

}  // namespace ruvane::platform
