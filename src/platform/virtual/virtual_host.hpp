#pragma once
// A virtual ASIO driver for the test host and tests: "Virtual Test
// Driver", 2 inputs and 2 outputs, 256 frames at 48000 Hz, silent input,
// its buffer switches paced by the monotonic clock on a thread of its own.

#include <memory>

#include "direct_asio/host_layer.hpp"

namespace ruvane::platform {

inline constexpr const char* virtual_driver_name = "Virtual Test Driver";

// A host listing only the virtual driver; matches direct_asio::MakeAsioHost.
std::unique_ptr<direct_asio::AsioHost> make_virtual_host();

}  // namespace ruvane::platform
