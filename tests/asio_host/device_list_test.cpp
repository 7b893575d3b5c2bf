/*
 * Tests list_audio_devices against a scripted AudioDeviceLister. Each entry with a readable name
 * gives an input row, an output row, or both. All input rows come before all output rows, and a
 * row is marked default only when its name exactly equals the default input or output name. A
 * failed enumeration gives an empty list, while failed default queries only leave every row
 * unmarked.
 */
#include "audio_engine/device_list.hpp"

#include <gtest/gtest.h>

namespace ruvane::audio_engine {
namespace {

// Hands back fixed answers, where nullopt plays a failed query, and counts how often devices() is
// asked for the enumeration.
class ScriptedLister final : public AudioDeviceLister {
 public:
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::optional<std::vector<DeviceEntry>> entries;
  int enumerations = 0;

  std::optional<std::string> default_input_name() override { return default_input; }
  std::optional<std::string> default_output_name() override { return default_output; }
  std::optional<std::vector<DeviceEntry>> devices() override {
    ++enumerations;
    return entries;
  }
};

// DeviceEntry reads as name, is input, is output; AudioDevice reads as name, is input, is default.
// So "Neither" yields no row, and "USB Interface" appears once as the default input and once as a
// plain output.
TEST(ListAudioDevices, InputsFirstThenOutputsWithDefaultsMarked) {
  ScriptedLister lister;
  lister.default_input = "USB Interface";
  lister.default_output = "Speakers";
  lister.entries = std::vector<DeviceEntry>{
      {"Speakers", false, true},
      {"USB Interface", true, true},
      {std::nullopt, true, true},  // name unreadable: left out
      {"Mic", true, false},
      {"Neither", false, false},
  };
  EXPECT_EQ(list_audio_devices(lister),
            (std::vector<AudioDevice>{{"USB Interface", true, true},
                                      {"Mic", true, false},
                                      {"Speakers", false, true},
                                      {"USB Interface", false, false}}));
  // One listing calls devices() twice.
  EXPECT_EQ(lister.enumerations, 2);
}

// "mic" marks neither "Mic" nor "mic ": case and trailing spaces both count.
TEST(ListAudioDevices, DefaultsCompareByteForByte) {
  ScriptedLister lister;
  lister.default_input = "mic";
  lister.entries = std::vector<DeviceEntry>{{"Mic", true, false}, {"mic ", true, false}};
  EXPECT_EQ(list_audio_devices(lister),
            (std::vector<AudioDevice>{{"Mic", true, false}, {"mic ", true, false}}));
}

TEST(ListAudioDevices, FailuresLeaveTheirPartOut) {
  ScriptedLister no_defaults;
  no_defaults.entries = std::vector<DeviceEntry>{{"A", true, true}};
  EXPECT_EQ(list_audio_devices(no_defaults),
            (std::vector<AudioDevice>{{"A", true, false}, {"A", false, false}}));

  // With entries unset, devices() fails, so no rows come back even though a default input name is
  // known.
  ScriptedLister failing;
  failing.default_input = "A";
  EXPECT_TRUE(list_audio_devices(failing).empty());

  ScriptedLister empty;
  empty.entries = std::vector<DeviceEntry>{};
  // An empty listing serializes to "[]".
  EXPECT_EQ(to_json(list_audio_devices(empty)), "[]");
}

}  // namespace
}  // namespace ruvane::audio_engine
