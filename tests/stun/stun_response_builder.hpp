/*
 * Builds STUN Binding messages byte by byte for the tests. A 20-byte header of type, length,
 * cookie and transaction id comes first, then attributes appended through chained calls. Every
 * attribute call rewrites the header length to match the bytes so far, so claim_length must come
 * after the last attribute or the next one overwrites it.
 */
#pragma once
// Crafted STUN responses for the tests.

#include <array>
#include <cstdint>
#include <vector>

#include "stun/stun_message.hpp"

namespace ruvane::stun {

// A Binding response built attribute by attribute; the message length
// follows the attributes unless claim_length overrides it.
struct Response {
  std::vector<std::uint8_t> bytes;

  explicit Response(const TransactionId& id, std::uint16_t type = binding_success_response) {
    bytes.reserve(1024);
    // The type is written big-endian and the length starts at 0. The last four bytes are the
    // cookie 0x2112A442.
    const std::array<std::uint8_t, 8> head{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                           0, 0, 0x21, 0x12, 0xA4, 0x42};
    for (const std::uint8_t b : head) bytes.push_back(b);
    for (const std::uint8_t b : id) bytes.push_back(b);
  }
  // Type and length are written big-endian, with the length holding the unpadded value size. The
  // value is then zero-padded to a 4-byte boundary unless pad is false. Example: a 3-byte value
  // takes 4 + 3 + 1 = 8 bytes.
  Response& attribute(std::uint16_t type, std::vector<std::uint8_t> value, bool pad = true) {
    const auto length = value.size();
    bytes.push_back(static_cast<std::uint8_t>(type >> 8));
    bytes.push_back(static_cast<std::uint8_t>(type));
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.push_back(static_cast<std::uint8_t>(length));
    for (const std::uint8_t b : value) bytes.push_back(b);
    while (pad && bytes.size() % 4 != 0) bytes.push_back(0);
    return fix_length();
  }
  Response& mapped(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    // The value is a zero byte, family 1, the port big-endian, then the four address bytes.
    return attribute(attr_mapped_address, {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                           ip[0], ip[1], ip[2], ip[3]});
  }
  Response& xor_mapped(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    // The port is XORed with the cookie's top 16 bits and each address byte with the matching
    // cookie byte. Example: port 40000 (0x9C40) is written as 0xBD52.
    const auto x = static_cast<std::uint16_t>(port ^ 0x2112);
    return attribute(attr_xor_mapped_address,
                     {0, 1, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
                      static_cast<std::uint8_t>(ip[0] ^ 0x21), static_cast<std::uint8_t>(ip[1] ^ 0x12),
                      static_cast<std::uint8_t>(ip[2] ^ 0xA4), static_cast<std::uint8_t>(ip[3] ^ 0x42)});
  }
  Response& xor_mapped_v6() {
    // 20 bytes with family 2 in the second byte, then filler where the port and a 16-byte address
    // would go. A parser looking for IPv4 must skip it.
    std::vector<std::uint8_t> value(20, 0x33);
    value[0] = 0;
    value[1] = 2;
    return attribute(attr_xor_mapped_address, value);
  }
  Response& fix_length() {
    // Counts every byte after the header, padding included.
    const auto length = bytes.size() - header_bytes;
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
    return *this;
  }
  // Only the length field is written, so the header can claim more or fewer bytes than actually
  // follow.
  Response& claim_length(std::uint16_t length) {
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
    return *this;
  }
};

}  // namespace ruvane::stun
