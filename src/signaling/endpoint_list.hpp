#pragma once
// The own UDP endpoints that a connection offers to the session.
// Pure; any thread; not real-time safe.

#include <expected>
#include <string>
#include <vector>

#include "net_text/socket_address.hpp"

namespace ruvane::signaling {

// The local endpoints in the order given (empty texts skipped), then the
// public one (never skipped); each address once, at its first place.
// Fails with "Invalid local UDP endpoint '{}': {}" or "Invalid public UDP
// endpoint: {}", the second placeholder holding the parser's error text.
std::expected<std::vector<net_text::SocketAddress>, std::string> build_endpoint_list(
    const std::vector<std::string>& local_endpoints, const std::string& public_endpoint);

}  // namespace ruvane::signaling
