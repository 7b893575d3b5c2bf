/*
 * Checks the text form of socket addresses: each valid IPv4 or bracketed IPv6 form with a port
 * must parse and print in one canonical spelling that parses back to an equal value, and parsed
 * bytes must land in the right fields. Every malformed string must fail with the same error text,
 * and the bare address helpers must refuse ports and brackets.
 */
#include "net_text/socket_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruvane::net_text {
namespace {

// The input text and the spelling to_string must give for it; many cases differ only in case,
// leading zeros, a zero scope, or which zero run becomes "::".
struct RoundTrip {
  const char* text;
  const char* canonical;
};

// These cases pin the compression rule: only a run of two or more zero groups collapses, the
// longest one wins, and the first of equal runs is taken, so 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
TEST(SocketAddressText, ValidFormsReadAndWriteCanonically) {
  const RoundTrip cases[] = {
      {"192.168.1.20:50000", "192.168.1.20:50000"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"1.2.3.4:00080", "1.2.3.4:80"},
      {"[::1]:5", "[::1]:5"},
      {"[::]:0", "[::]:0"},
      {"[0:0:0:0:0:0:0:0]:1", "[::]:1"},
      {"[2001:DB8:0:0:0:0:0:1]:443", "[2001:db8::1]:443"},
      {"[2001:0db8:0000:0000:0000:ff00:0042:8329]:1", "[2001:db8::ff00:42:8329]:1"},
      {"[fe80::1%3]:9", "[fe80::1%3]:9"},
      {"[fe80::1%0]:9", "[fe80::1]:9"},
      {"[fe80::1%004]:9", "[fe80::1%4]:9"},
      {"[::%4294967295]:1", "[::%4294967295]:1"},
      {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
      {"[::FFFF:0102:0304]:1", "[::ffff:1.2.3.4]:1"},
      {"[::1.2.3.4]:1", "[::102:304]:1"},
      {"[1:2:3:4:5:6:1.2.3.4]:1", "[1:2:3:4:5:6:102:304]:1"},
      {"[1:0:0:2:0:0:0:3]:1", "[1:0:0:2::3]:1"},
      {"[1:0:0:2:0:0:3:4]:1", "[1::2:0:0:3:4]:1"},
      {"[1:0:2:3:4:5:6:7]:1", "[1:0:2:3:4:5:6:7]:1"},
      {"[1:2:3:4:5:6:7::]:1", "[1:2:3:4:5:6:7:0]:1"},
      {"[::2:3:4:5:6:7:8]:1", "[0:2:3:4:5:6:7:8]:1"},
      {"[1::]:1", "[1::]:1"},
      {"[1:2:3:4:5:6:7:8]:65535", "[1:2:3:4:5:6:7:8]:65535"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_socket_address(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(to_string(*parsed), c.canonical) << c.text;
    // The canonical form reads back as the same address.
    EXPECT_EQ(parse_socket_address(c.canonical), parsed) << c.text;
  }
}

TEST(SocketAddressText, ReadValuesLandInTheRightFields) {
  const auto v4 = parse_socket_address("10.0.0.5:40000");
  ASSERT_TRUE(v4);
  const auto& a = std::get<Ipv4SocketAddress>(*v4);
  EXPECT_EQ(a.ip, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
  EXPECT_EQ(a.port, 40000);

  const auto v6 = parse_socket_address("[fe80::a:b%7]:123");
  ASSERT_TRUE(v6);
  const auto& b = std::get<Ipv6SocketAddress>(*v6);
  EXPECT_EQ(b.ip[0], 0xfe);
  EXPECT_EQ(b.ip[1], 0x80);
  // Groups are stored high byte first, so in fe80::a:b the group a sits in bytes 12 and 13 as 00
  // 0a.
  EXPECT_EQ(b.ip[13], 0x0a);
  EXPECT_EQ(b.ip[15], 0x0b);
  EXPECT_EQ(b.scope_id, 7u);
  EXPECT_EQ(b.flow_info, 0u);
  EXPECT_EQ(port_of(*v6), 123);
}

TEST(SocketAddressText, EverythingElseIsInvalidSyntax) {
  const char* cases[] = {
      "", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:-1", "1.2.3.4:+1", "01.2.3.4:1",
      "1.2.3.04:1", "256.1.1.1:1", "1.2.3:1", "1.2.3.4.5:1", "localhost:80", "example.com:443",
      " 1.2.3.4:1", "1.2.3.4:1 ", "1.2.3.4 :1", "[1.2.3.4]:1", "::1:80", "[::1]", "[::1]:",
      "[::1%eth0]:1", "[::1%]:1", "[::1%-1]:1", "[::1%4294967296]:1", "[1::2::3]:1", "[12345::]:1",
      "[1:2:3:4:5:6:7:8:9]:1", "[1:2:3:4:5:6:7]:1", "[1:2:3:4:5:6:7::8]:1", "[1.2.3.4::]:1",
      "[:::]:1", "[:1::]:1", "[1:2:3:4:5:6:7:1.2.3.4]:1", "[::ffff:1.2.3.04]:1", "[ ::1]:1",
      "[::1] :1", "1.2.3.4:1%1", "[::g]:1", "[::1]]:1", "[[::1]:1",
  };
  for (const char* text : cases) {
    const auto parsed = parse_socket_address(text);
    // The streamed message is built only on failure, so parsed is dereferenced only when a bad
    // string was wrongly accepted.
    ASSERT_FALSE(parsed.has_value()) << text << " read as " << to_string(*parsed);
    EXPECT_EQ(parsed.error(), "invalid socket address syntax");
  }
}

TEST(SocketAddressText, BareAddresses) {
  EXPECT_EQ(parse_ipv4_address("127.0.0.1"), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_FALSE(parse_ipv4_address("127.0.0.1:1"));
  EXPECT_FALSE(parse_ipv4_address("127.0.0.01"));
  ASSERT_TRUE(parse_ipv6_address("::1"));
  // The zero groups before the final 1 form the longest run, which leaves "::1".
  EXPECT_EQ(format_ipv6_address(*parse_ipv6_address("0:0:0:0:0:0:0:1")), "::1");
  EXPECT_FALSE(parse_ipv6_address("[::1]"));
}

}  // namespace
}  // namespace ruvane::net_text
