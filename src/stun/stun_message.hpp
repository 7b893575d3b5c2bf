#pragma once
// STUN Binding requests and responses (RFC 5389 over UDP, IPv4 only), as
// bytes. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "net_audio/socket_address.hpp"

namespace ruvane::stun {

using TransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::size_t header_bytes = 20;
inline constexpr std::size_t response_buffer_bytes = 512;
inline constexpr std::uint32_t magic_cookie = 0x2112A442;
inline constexpr std::uint16_t binding_request = 0x0001;
inline constexpr std::uint16_t binding_success_response = 0x0101;
inline constexpr std::uint16_t attr_mapped_address = 0x0001;
inline constexpr std::uint16_t attr_xor_mapped_address = 0x0020;

// The 12 id bytes from the clock reading (nanoseconds since the Unix epoch
// as a 128-bit number, its high and low halves) and the address of the
// buffer that will hold them: v = nanos XOR address (low 64 bits), byte i =
// low 8 bits of (v >> (7i + 3)) XOR (v >> ((7i + 56) mod 128)). Only the
// fallback of fill_transaction_id.
TransactionId make_transaction_id(std::uint64_t nanos_high, std::uint64_t nanos_low,
                                  std::uintptr_t buffer_address) noexcept;

// Fills `id` with 12 bytes from the system's random source, so that nobody
// who cannot see the request can forge its answer, and the id tells nothing
// about the clock or the process's memory layout. Should the system give no
// random bytes, falls back to make_transaction_id with the current time and
// the id's own address.
void fill_transaction_id(TransactionId& id) noexcept;

// The 20-byte Binding request with no attributes.
std::array<std::uint8_t, header_bytes> binding_request_bytes(const TransactionId& id) noexcept;

// The mapped endpoint of a Binding success response for `id`: the first
// acceptable IPv4 MAPPED-ADDRESS or XOR-MAPPED-ADDRESS in message order.
// Absent when the datagram is too short, of another type, carries another
// cookie or id, has an attribute that runs past the received bytes before
// one is found, or has none.
std::optional<net_audio::SocketAddressV4> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                                 const TransactionId& id) noexcept;

}  // namespace ruvane::stun
