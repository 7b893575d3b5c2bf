/*
 * Formats the address with fmt; the uint8_t octets print as decimal numbers, followed by the port.
 */
#include "net_audio/socket_address.hpp"

#include <fmt/format.h>

namespace ruvane::net_audio {

std::string SocketAddressV4::to_string() const {
  return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

std::string SocketAddressV4::ip_string() const {
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

}  // namespace ruvane::net_audio
