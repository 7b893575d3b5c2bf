/*
 * Supplies the default backends for a machine with no audio: a host that lists no driver and fails
 * every load, and a lister that reports no default device and an empty device list.
 */
#include "audio_engine/audio_backends.hpp"

namespace ruvane::audio_engine {
namespace {

class NoDriversHost final : public direct_asio::AsioHost {
 public:
  std::vector<std::string> driver_names() override { return {}; }
  std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> load_driver(
      std::string_view) override {
    return std::unexpected(
        direct_asio::LoadError{direct_asio::LoadError::Kind::LoadDriverFailed});
  }
};

class NoDevices final : public AudioDeviceLister {
 public:
  std::optional<std::string> default_input_name() override { return std::nullopt; }
  std::optional<std::string> default_output_name() override { return std::nullopt; }
  // Gives an empty list rather than no list, so a listing finds zero devices.
  std::optional<std::vector<DeviceEntry>> devices() override { return std::vector<DeviceEntry>{}; }
};

}  // namespace

AudioBackends no_audio_backends() {
  // Each call of make_asio_host makes a fresh host, while everyone holding one AudioBackends
  // shares a single lister.
  return {[] { return std::make_unique<NoDriversHost>(); }, std::make_shared<NoDevices>()};
}

}  // namespace ruvane::audio_engine
