/*
 * Builds and reads STUN Binding messages as bytes: a 12-byte transaction id, the 20-byte request
 * that carries it, and a parser that checks a reply against that id. The caller makes an id with
 * fill_transaction_id, sends binding_request_bytes(id), then passes the received datagram and the
 * same id to parse_binding_response, which returns the first usable IPv4 mapped endpoint. Nothing
 * is kept between calls.
 */
#include "stun/stun_message.hpp"

#include <sys/random.h>

#include <algorithm>
#include <chrono>

namespace ruvane::stun {
namespace {

__extension__ using u128 = unsigned __int128;

std::uint16_t read_u16_be(const std::uint8_t* bytes) noexcept {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t read_u32_be(const std::uint8_t* bytes) noexcept {
  return (static_cast<std::uint32_t>(bytes[0]) << 24U) | (static_cast<std::uint32_t>(bytes[1]) << 16U) |
         (static_cast<std::uint32_t>(bytes[2]) << 8U) | static_cast<std::uint32_t>(bytes[3]);
}

// An address attribute's endpoint, if it is an acceptable IPv4 one.
std::optional<net_audio::SocketAddressV4> address_attribute(std::uint16_t type, std::span<const std::uint8_t> value) {
  if (type != attr_mapped_address && type != attr_xor_mapped_address) return std::nullopt;
  // value[1] is the address family, where 0x01 is IPv4. Eight bytes hold the reserved byte, the
  // family, the port and four address bytes. IPv6 or short values give nothing, so the parser
  // moves on to the next attribute.
  if (value.size() < 8 || value[1] != 0x01) return std::nullopt;

  net_audio::SocketAddressV4 endpoint;
  endpoint.port = read_u16_be(&value[2]);
  std::copy_n(&value[4], 4, endpoint.ip.begin());
  if (type == attr_xor_mapped_address) {
    // XOR-MAPPED-ADDRESS carries the port XORed with the cookie's top 16 bits and each address
    // byte XORed with the matching cookie byte. For example, a received port of 0x3326 gives
    // 0x3326 ^ 0x2112 = 0x1234.
    endpoint.port = static_cast<std::uint16_t>(endpoint.port ^ (magic_cookie >> 16U));
    for (std::size_t i = 0; i < 4; ++i) {
      endpoint.ip[i] = static_cast<std::uint8_t>(endpoint.ip[i] ^ (magic_cookie >> (24U - 8U * i)));
    }
  }
  return endpoint;
}

}  // namespace

TransactionId make_transaction_id(std::uint64_t nanos_high, std::uint64_t nanos_low,
                                  std::uintptr_t buffer_address) noexcept {
  // With nanos_high at 0, as fill_transaction_id passes it, the top 64 bits of v are zero. The
  // address is cut to 64 bits before the XOR.
  const u128 nanos = (static_cast<u128>(nanos_high) << 64U) | nanos_low;
  const u128 v = nanos ^ static_cast<u128>(static_cast<std::uint64_t>(buffer_address));
  TransactionId id{};
  for (unsigned i = 0; i < id.size(); ++i) {
    const unsigned first = 7 * i + 3;
    // Both shifts stay below 128. For i = 11, first is 80 and second is 133 mod 128 = 5.
    const unsigned second = (7 * i + 56) % 128;
    id[i] = static_cast<std::uint8_t>((v >> first) ^ (v >> second));
  }
  return id;
}

void fill_transaction_id(TransactionId& id) noexcept {
  // A call that fails, or gives fewer than 12 bytes, falls back to the clock.
  if (::getrandom(id.data(), id.size(), 0) == static_cast<ssize_t>(id.size())) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock earlier than the epoch reads 0; nanoseconds in 64 bits last
  // until 2262, so the high half stays 0.
  const std::uint64_t low = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  id = make_transaction_id(0, low, reinterpret_cast<std::uintptr_t>(id.data()));
}

std::array<std::uint8_t, header_bytes> binding_request_bytes(const TransactionId& id) noexcept {
  std::array<std::uint8_t, header_bytes> request{};
  request[0] = 0x00;
  request[1] = 0x01;  // Binding request
  request[2] = 0x00;
  request[3] = 0x00;  // no attributes
  // Bytes 4 to 7 are magic_cookie in big-endian order, the value parse_binding_response checks in
  // the reply.
  request[4] = 0x21;
  request[5] = 0x12;
  request[6] = 0xA4;
  request[7] = 0x42;
  std::copy(id.begin(), id.end(), request.begin() + 8);
  return request;
}

std::optional<net_audio::SocketAddressV4> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                                 const TransactionId& id) noexcept {
  const std::size_t n = datagram.size();
  if (n < header_bytes) return std::nullopt;
  const std::uint8_t* bytes = datagram.data();
  if (read_u16_be(bytes) != binding_success_response) return std::nullopt;
  if (read_u32_be(bytes + 4) != magic_cookie) return std::nullopt;
  if (!std::equal(id.begin(), id.end(), bytes + 8)) return std::nullopt;

  // end is the header plus the declared length, clipped to what arrived. A declared length of 12
  // in a 28-byte datagram gives min(32, 28) = 28.
  const std::size_t end = std::min<std::size_t>(header_bytes + read_u16_be(bytes + 2), n);
  if (end < header_bytes + 4) return std::nullopt;

  std::size_t i = header_bytes;
  while (true) {
    const std::uint16_t type = read_u16_be(bytes + i);
    const std::size_t length = read_u16_be(bytes + i + 2);
    // Each attribute's value is checked against the received size n, not against end.
    if (i + 4 + length > n) return std::nullopt;
    if (auto endpoint = address_attribute(type, datagram.subspan(i + 4, length))) return endpoint;
    // Values are padded to 4 bytes. A 5-byte value advances i by (4 + 5 + 3) / 4 * 4 = 12.
    i += (4 + length + 3) / 4 * 4;
    // Stops once no further 4-byte attribute header fits before end.
    if (i + 4 > end) return std::nullopt;
  }
}

}  // namespace ruvane::stun
