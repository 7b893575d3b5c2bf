#pragma once
// list_asio_drivers: the driver scan on a short-lived helper thread of its
// own, joined before replying. Blocks until the scan ends, which waits for
// the audio server: the command calls it from a thread of its own, never
// the window's. Not real-time safe.

#include <expected>
#include <string>
#include <vector>

#include "direct_asio/host_layer.hpp"

namespace ruvane::audio_engine {

// The installed drivers in the order they would be tried; fails with
// "ASIO driver scan panicked" when the scan thread fails.
std::expected<std::vector<std::string>, std::string> list_asio_drivers(
    const direct_asio::MakeAsioHost& make_host);

}  // namespace ruvane::audio_engine
