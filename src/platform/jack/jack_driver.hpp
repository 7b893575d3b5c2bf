#pragma once
// One loaded JACK "driver": a client of the given server. See jack_host.hpp.

#include <expected>
#include <memory>
#include <string>

#include "direct_asio/host_layer.hpp"

namespace ruvane::platform {

// Opens a client of `server` (JackNoStartServer). Fails with
// DriverAlreadyExists while another driver of this process is loaded, and
// LoadDriverFailed when the server cannot be reached. Any thread; the
// driver is then used by one thread at a time.
std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> open_jack_driver(
    const std::string& server);

}  // namespace ruvane::platform
