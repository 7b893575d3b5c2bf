/*
 * Tests the STUN message helpers: transaction ids, the Binding request bytes and
 * parse_binding_response. make_transaction_id is a deterministic mix of two 64-bit clock halves
 * and an address, checked against fixed expected ids. fill_transaction_id must give fresh ids that
 * neither repeat nor match that mix. The parsing table builds responses with the Response builder
 * and pins which malformed or foreign messages yield no address.
 */
#include "stun/stun_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "stun_response_builder.hpp"

namespace ruvane::stun {
namespace {

using net_audio::SocketAddressV4;

TEST(TransactionId, FollowsTheClockAndBufferAddressMix) {
  struct Case {
    std::uint64_t high, low, address;
    TransactionId id;
  };
  // Fixed expected ids. An all-zero input gives an all-zero id.
  const Case cases[] = {
      {0, 0x0123456789ABCDEF, 0x00007FFD12345678,
       {0x73, 0xe6, 0xcf, 0x9b, 0x35, 0xea, 0x19, 0x12, 0x00, 0x00, 0x00, 0xdc}},
      // The high half takes part in the shifts (byte 11's second shift is by 5).
      {0xFEDCBA9876543210, 0x0123456789ABCDEF, 0x00007FFD12345678,
       {0x73, 0xc6, 0x07, 0x3a, 0x50, 0xe4, 0xbf, 0x4f, 0xdc, 0x79, 0x1a, 0x88}},
      {0, 0, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(make_transaction_id(c.high, c.low, c.address), c.id);
}

TEST(TransactionId, FreshIdsAreRandomNotTheClockMix) {
  // An id mixed from the clock and the buffer's address could be guessed by
  // whoever can guess the time and the address, and it gives both away to
  // whoever sees it. No clock reading taken around the call gives the id.
  const auto nanos_now = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  TransactionId id{};
  const std::uint64_t before = nanos_now();
  fill_transaction_id(id);
  const std::uint64_t after = nanos_now();
  // The address fed to the mix is that of id itself, the buffer fill_transaction_id wrote into.
  const auto address = reinterpret_cast<std::uintptr_t>(id.data());
  bool clock_mix = false;
  // Tries every nanosecond between the two readings, with high set to 0, capped at 50,000,000
  // steps so a slow call cannot make the loop run long.
  for (std::uint64_t nanos = before; nanos <= after && nanos - before < 50'000'000; ++nanos) {
    clock_mix = clock_mix || make_transaction_id(0, nanos, address) == id;
  }
  EXPECT_FALSE(clock_mix);
}

TEST(TransactionId, FreshIdsDiffer) {
  // 1000 ids from back-to-back calls. After sorting, equal ids would sit next to each other, so
  // adjacent_find finding none proves all 1000 differ.
  std::vector<TransactionId> ids(1000);
  TransactionId id{};
  for (auto& taken : ids) {  // back to back, into the same buffer
    fill_transaction_id(id);
    taken = id;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // After sorting the smallest id comes first, so checking it rules out any id being all zero.
  EXPECT_NE(ids.front(), TransactionId{});
}

// Type 0x0001 and length 0 come first, then the four cookie bytes, then the 12 id bytes in order.
TEST(BindingRequest, IsTwentyBytesWithCookieAndId) {
  const TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto request = binding_request_bytes(id);
  const std::array<std::uint8_t, 20> expected{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2,
                                              3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
  EXPECT_EQ(request, expected);
}

// The expected result is the first IPv4 mapped or xor-mapped address in message order. It is
// nullopt for wrong types, foreign transactions and malformed bytes.
TEST(BindingResponse, ParsingRules) {
  const TransactionId id{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  TransactionId other = id;
  other[11] = 99;
  const SocketAddressV4 a{{203, 0, 113, 5}, 40000};
  const SocketAddressV4 b{{198, 51, 100, 7}, 50001};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<SocketAddressV4> expected;
  };
  // Removing the last byte leaves the xor-mapped value one byte short of its declared 8, while the
  // header still claims 12 bytes of attributes.
  auto truncated = Response(id).xor_mapped(a.ip, a.port).bytes;
  truncated.pop_back();
  // The attribute walk stops at the declared length or at the received bytes, whichever comes
  // first. A declared length under the 4-byte attribute header reaches no attribute. Example:
  // claim_length(8) covers only the first attribute, 4 + 4 bytes, so the xor-mapped one behind it
  // is never read.
  const Case cases[] = {
      {"xor-mapped", Response(id).xor_mapped(a.ip, a.port).bytes, a},
      {"mapped", Response(id).mapped(a.ip, a.port).bytes, a},
      {"first acceptable in message order wins", Response(id).mapped(b.ip, b.port).xor_mapped(a.ip, a.port).bytes, b},
      {"unknown attribute skipped", Response(id).attribute(0x8022, {'c', 'o', 't'}).xor_mapped(a.ip, a.port).bytes, a},
      {"ipv6 skipped, ipv4 behind it taken", Response(id).xor_mapped_v6().mapped(a.ip, a.port).bytes, a},
      {"ipv6 only", Response(id).xor_mapped_v6().bytes, std::nullopt},
      {"short address value skipped", Response(id).attribute(attr_mapped_address, {0, 1, 0, 80, 1, 2, 3}).bytes,
       std::nullopt},
      {"error response", Response(id, 0x0111).xor_mapped(a.ip, a.port).bytes, std::nullopt},
      {"binding request type", Response(id, 0x0001).xor_mapped(a.ip, a.port).bytes, std::nullopt},
      {"other transaction", Response(other).xor_mapped(a.ip, a.port).bytes, std::nullopt},
      {"header only", Response(id).bytes, std::nullopt},
      {"under 20 bytes", std::vector<std::uint8_t>(19, 0), std::nullopt},
      {"value past the received bytes", truncated, std::nullopt},
      {"length claims more than received: walk stops at the bytes",
       Response(id).attribute(0x8022, {1, 2, 3, 4}).claim_length(400).bytes, std::nullopt},
      {"length claims more, attribute inside the bytes still read",
       Response(id).xor_mapped(a.ip, a.port).claim_length(400).bytes, a},
      {"length claims less: attributes behind it not reached",
       Response(id).attribute(0x8022, {1, 2, 3, 4}).xor_mapped(a.ip, a.port).claim_length(8).bytes, std::nullopt},
      {"length below one attribute header", Response(id).xor_mapped(a.ip, a.port).claim_length(3).bytes,
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_binding_response(c.bytes, id), c.expected) << c.name;
  }
}

// Changing byte 7, the cookie's last byte, from 0x42 to 0x43 makes an otherwise valid response
// yield nothing.
TEST(BindingResponse, WrongCookieFails) {
  const TransactionId id{};
  auto bytes = Response(id).mapped({1, 2, 3, 4}, 5).bytes;
  bytes[7] = 0x43;
  EXPECT_EQ(parse_binding_response(bytes, id), std::nullopt);
}

}  // namespace
}  // namespace ruvane::stun
