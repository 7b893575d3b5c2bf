#pragma once
// The TLS layer's process-wide cryptographic provider. Installed once at
// start-up; every TLS client session of the process (the signaling client's
// wss connection) then uses it without being handed one.

#include <expected>
#include <string>

namespace ruvane::signaling {

// Loads OpenSSL's default provider for the whole process. A second call fails
// ("installing the TLS crypto provider failed: a process-wide provider is
// already installed"). Main thread, at start-up.
std::expected<void, std::string> install_tls_crypto_provider();

}  // namespace ruvane::signaling
