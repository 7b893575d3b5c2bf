#pragma once
// A virtual ASIO driver for the test host and tests: "Virtual Test
// Driver", 2 inputs and 2 outputs, 256 frames at 48000 Hz, its buffer
// switches paced by the monotonic clock on a thread of its own. Its inputs
// are silent, or carry a steady test tone.

#include <memory>

#include "audio_engine/device_lister.hpp"
#include "direct_asio/host_layer.hpp"

namespace ruvane::platform {

inline constexpr const char* virtual_driver_name = "Virtual Test Driver";

// A host listing only the virtual driver; matches direct_asio::MakeAsioHost.
std::unique_ptr<direct_asio::AsioHost> make_virtual_host();

// Frequency of the input tone, in hertz.
inline constexpr double input_tone_hz = 440.0;

// A maker of the same host whose driver feeds a sine of input_tone_hz into
// both inputs, its peak `level` of full scale (0 to 1), so that the input
// meter moves. Any thread.
direct_asio::MakeAsioHost make_virtual_host_with_input_tone(float level);

// A device list of one device, the virtual driver's own name, with an input
// and an output, the default of both: the machine the input tone stands for.
// Main thread.
std::shared_ptr<audio_engine::AudioDeviceLister> make_virtual_device_lister();

}  // namespace ruvane::platform
