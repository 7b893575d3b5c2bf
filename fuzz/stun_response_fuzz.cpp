// libFuzzer target: the STUN client's reading of the datagram that answers
// its Binding request. The input is the datagram as received (at most the
// client's 512-byte buffer; a longer one fails the read before parsing);
// the request's transaction id is fixed, and the seeds carry it.
//
// The reader must never touch a byte outside the datagram, and its answer
// must equal that of the plain walk below, written independently with
// checked indexing: type 0x0101, cookie, id, then the attributes from byte
// 20 within min(20 + message length, received), the first IPv4 MAPPED- or
// XOR-MAPPED-ADDRESS of at least 8 bytes giving the endpoint.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stun/stun_message.hpp"

namespace {

using ruvane::net_audio::SocketAddressV4;

constexpr ruvane::stun::TransactionId request_id{0x52, 0x75, 0x76, 0x61, 0x6e, 0x65, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x21};

unsigned be16(const std::vector<std::uint8_t>& d, std::size_t at) { return d.at(at) * 256U + d.at(at + 1); }

std::optional<SocketAddressV4> reference_walk(const std::vector<std::uint8_t>& d) {
  const std::size_t n = d.size();
  if (n < 20) return std::nullopt;
  if (be16(d, 0) != 0x0101) return std::nullopt;
  const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  for (std::size_t i = 0; i < 4; ++i) {
    if (d.at(4 + i) != cookie[i]) return std::nullopt;
  }
  for (std::size_t i = 0; i < request_id.size(); ++i) {
    if (d.at(8 + i) != request_id[i]) return std::nullopt;
  }
  const std::size_t end = std::min<std::size_t>(20 + be16(d, 2), n);
  if (end < 24) return std::nullopt;
  for (std::size_t i = 20;;) {
    const unsigned type = be16(d, i);
    const std::size_t length = be16(d, i + 2);
    if (i + 4 + length > n) return std::nullopt;
    const bool address_type = type == 0x0001 || type == 0x0020;
    if (address_type && length >= 8 && d.at(i + 5) == 0x01) {
      SocketAddressV4 endpoint;
      endpoint.port = static_cast<std::uint16_t>(be16(d, i + 6));
      for (std::size_t k = 0; k < 4; ++k) endpoint.ip[k] = d.at(i + 8 + k);
      if (type == 0x0020) {
        endpoint.port ^= 0x2112;
        for (std::size_t k = 0; k < 4; ++k) endpoint.ip[k] ^= cookie[k];
      }
      return endpoint;
    }
    i += 4 + length + (4 - length % 4) % 4;
    if (i + 4 > end) return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > ruvane::stun::response_buffer_bytes) return -1;  // such a read fails before parsing
  // A buffer of exactly the datagram's length, so that a read past it is
  // caught even where the fuzzer's own buffer would have room.
  const std::vector<std::uint8_t> datagram(data, data + size);
  const auto parsed = ruvane::stun::parse_binding_response(std::span(datagram), request_id);
  if (parsed != reference_walk(datagram)) __builtin_trap();
  return 0;
}
