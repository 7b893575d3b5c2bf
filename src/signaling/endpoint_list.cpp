/*
 * Turns endpoint texts into a list of socket addresses without duplicates, stopping at the first
 * text that does not parse.
 */
#include "signaling/endpoint_list.hpp"

#include <algorithm>

namespace ruvane::signaling {
namespace {

void add_once(std::vector<net_text::SocketAddress>& list, const net_text::SocketAddress& address) {
  // A linear search keeps each address at its first place; locals A, B, A plus public B give A, B.
  if (std::ranges::find(list, address) == list.end()) list.push_back(address);
}

}  // namespace

std::expected<std::vector<net_text::SocketAddress>, std::string> build_endpoint_list(
    const std::vector<std::string>& local_endpoints, const std::string& public_endpoint) {
  std::vector<net_text::SocketAddress> list;
  for (const std::string& text : local_endpoints) {
    // Empty local texts are dropped before parsing, so they never fail the build.
    if (text.empty()) continue;
    const auto address = net_text::parse_socket_address(text);
    if (!address) return std::unexpected("Invalid local UDP endpoint '" + text + "': " + address.error());
    add_once(list, *address);
  }
  const auto address = net_text::parse_socket_address(public_endpoint);
  if (!address) return std::unexpected("Invalid public UDP endpoint: " + address.error());
  add_once(list, *address);
  return list;
}

}  // namespace ruvane::signaling
