/*
 * Tests parsing and writing of JSON signaling frames. `parse_signal_message` returns either a
 * SignalMessage or an error text, and the tests pin the exact texts. Errors in the outer object or
 * its `type` tag carry a line and column. Errors inside a variant's own fields carry no position.
 * `write_signal_message` produces compact JSON with `type` first, and the round-trip test checks
 * that every variant parses back equal to what was written.
 */
#include "signaling/signal_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruvane::signaling {
namespace {

// Dereferences unchecked, so it is only used with addresses that parse.
SocketAddress address(const char* text) { return *net_text::parse_socket_address(text); }

// The list of variant names added to every unknown-variant error. It is in the same order as the
// round-trip list below, and a tag must match one of these names exactly, case included.
const std::string all_variants =
    "expected one of `JoinSession`, `SessionJoined`, `CreateBand`, `BandCreated`, `JoinBand`, `JoinedBand`, "
    "`PeerJoined`, `PeerLeft`, `Offer`, `PeerEndpoint`, `StartJam`, `JamStarted`, `StopJam`, `JamStopped`, "
    "`Error`";

// A frame and the full error text expected for it.
struct ErrorCase {
  std::string frame;
  std::string error;
};

TEST(ParseSignalMessage, ObjectAndTagErrorsCarryThePositionWhereReadingStopped) {
  const ErrorCase cases[] = {
      {R"("abc")", R"(invalid type: string "abc", expected internally tagged enum SignalMessage at line 1 column 5)"},
      {"5", "invalid type: integer `5`, expected internally tagged enum SignalMessage at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum SignalMessage at line 1 column 4"},
      {" true", "invalid type: boolean `true`, expected internally tagged enum SignalMessage at line 1 column 5"},
      {"-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum SignalMessage at line 1 column 4"},
      {"[]", "invalid type: sequence, expected internally tagged enum SignalMessage at line 1 column 1"},
      {"{}", "missing field `type` at line 1 column 2"},
      {R"({"peer_id":1 })", "missing field `type` at line 1 column 14"},
      {R"({"type":"peerleft","peer_id":1})", "unknown variant `peerleft`, " + all_variants + " at line 1 column 18"},
      {"\n{\"type\":\"Nope\",", "unknown variant `Nope`, " + all_variants + " at line 2 column 14"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":["x"]})", "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {R"({"type":{}})", "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"type":x})", "expected value at line 1 column 9"},
      {R"({"type":"PeerLeft","type":"PeerLeft","peer_id":1})", "duplicate field `type` at line 1 column 25"},
      {R"({"type":"PeerLeft","peer_id":1,"type" :"x"})", "duplicate field `type` at line 1 column 38"},
      {R"({"type":"PeerLeft","peer_id":1} x)", "trailing characters at line 1 column 33"},
      {R"({"type":"PeerLeft","peer_id":1)", "EOF while parsing an object at line 1 column 30"},
      {R"({"type":"StartJam","x":[1,]})", "trailing comma at line 1 column 27"},
      {R"({"type":"StartJam","x":"\q"})", "invalid escape at line 1 column 26"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"type\":", "EOF while parsing a value at line 1 column 8"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_signal_message(c.frame);
    ASSERT_FALSE(parsed.has_value()) << c.frame;
    EXPECT_EQ(parsed.error(), c.error) << "frame: " << c.frame;
  }
}

// Field errors have no position. A field error wins over trailing text (`{"type":"PeerLeft"} x`
// reports the missing field), and the first bad value in frame order is the one reported. `-0` and
// `7e0` are read as floating point. 2^64 overflows u64 and is read as the float printed here. An
// endpoint must be a literal address, so "localhost:80" fails the syntax check.
TEST(ParseSignalMessage, FieldErrorsCarryNoPosition) {
  const ErrorCase cases[] = {
      {R"({"type":"PeerJoined","peer_id":1})", "missing field `display_name`"},
      {R"({"type":"PeerJoined"})", "missing field `peer_id`"},
      {R"({"type":"PeerLeft"} x)", "missing field `peer_id`"},
      {R"({"type":"PeerLeft","peer_id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"PeerLeft","peer_id":7.0})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"type":"PeerLeft","peer_id":7e0})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"type":"PeerLeft","peer_id":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"type":"PeerLeft","peer_id":"7"})", R"(invalid type: string "7", expected u64)"},
      {R"({"type":"PeerLeft","peer_id":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"type":"PeerLeft","peer_id":true})", "invalid type: boolean `true`, expected u64"},
      {R"({"type":"PeerJoined","peer_id":1,"display_name":null})", "invalid type: null, expected a string"},
      {R"({"type":"PeerJoined","peer_id":1,"display_name":[]})", "invalid type: sequence, expected a string"},
      {R"({"type":"PeerJoined","peer_id":1,"peer_id":2,"display_name":"a"})", "duplicate field `peer_id`"},
      {R"({"type":"PeerJoined","peer_id":"x","peer_id":2,"display_name":"a"})",
       R"(invalid type: string "x", expected u64)"},
      {R"({"type":"PeerEndpoint","peer_id":1,"endpoint":5})", "invalid type: integer `5`, expected socket address"},
      {R"({"type":"PeerEndpoint","peer_id":1,"endpoint":null})", "invalid type: null, expected socket address"},
      {R"({"type":"PeerEndpoint","peer_id":1,"endpoint":"localhost:80"})", "invalid socket address syntax"},
      {R"({"type":"PeerEndpoint","endpoint":"bad","peer_id":-1})", "invalid socket address syntax"},
      {R"({"type":"SessionJoined","peer_id":1,"members":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"SessionJoined","peer_id":1,"members":[5]})", "invalid type: integer `5`, expected struct PeerInfo"},
      {R"({"type":"SessionJoined","peer_id":1,"members":[{"display_name":"a"}]})", "missing field `peer_id`"},
      {R"({"type":"SessionJoined","peer_id":1,"members":[{"peer_id":2,"display_name":"a","endpoint":"a.example:5"}]})",
       "invalid socket address syntax"},
      {R"({"type":"SessionJoined","peer_id":1,"members":[{"peer_id":2,"display_name":"a","endpoint":1}]})",
       "invalid type: integer `1`, expected socket address"},
      {R"({"type":"JoinedBand","band_id":"b","peer_id":1})", "missing field `members`"},
      {R"({"type":"Error"})", "missing field `message`"},
      {R"({"type":"JamStarted","peers":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_signal_message(c.frame);
    ASSERT_FALSE(parsed.has_value()) << c.frame;
    EXPECT_EQ(parsed.error(), c.error) << "frame: " << c.frame;
  }
}

// The message object is the first nesting level. The head is 23 characters long, so 126 brackets
// inside reach level 127 and pass. The 127th bracket, at column 23 + 127 = 150, would open level
// 128 and is rejected there.
TEST(ParseSignalMessage, NestingLimitCountsTheMessageAsTheFirstLevel) {
  const std::string head = R"({"type":"StartJam","x":)";
  EXPECT_TRUE(parse_signal_message(head + std::string(126, '[') + std::string(126, ']') + "}"));
  const auto too_deep = parse_signal_message(head + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 150");
}

// The tag may come after other keys. Unknown keys are skipped whatever their nesting, and
// repeating one ("a" twice) is not a duplicate error. Writing the parsed StartJam gives only its
// tag, which shows that nothing unknown was kept. Surrounding whitespace of any of the four JSON
// kinds is accepted.
TEST(ParseSignalMessage, TagMayStandAnywhereAndUnknownKeysAreDropped) {
  EXPECT_EQ(parse_signal_message(R"({"peer_id":3,"type":"PeerLeft"})"), SignalMessage(PeerLeft{3}));
  EXPECT_EQ(parse_signal_message(R"({"type":"PeerLeft","peer_id":3,"extra":[{"a":[1,{"b":null}]},{}]})"),
            SignalMessage(PeerLeft{3}));
  const auto start = parse_signal_message(R"({"type":"StartJam","a":1,"a":2,"b":{"c":[]}})");
  ASSERT_TRUE(start);
  EXPECT_EQ(write_signal_message(*start), R"({"type":"StartJam"})");
  EXPECT_EQ(parse_signal_message(" \t\r\n{\"type\":\"StopJam\"}\n \r\n\t"), SignalMessage(StopJam{}));
  // A key matching no field of PeerInfo (even "type") is dropped.
  EXPECT_EQ(parse_signal_message(
                R"({"type":"JamStarted","peers":[{"type":"x","peer_id":1,"display_name":"A","endpoint":null}]})"),
            SignalMessage(JamStarted{{PeerInfo{1, "A", std::nullopt}}}));
}

// 18446744073709551615 (2^64 − 1) still fits u64, is read as an integer and is written back digit
// for digit. An endpoint given as null and an endpoint left out both read as no endpoint. A scope
// id in an IPv6 endpoint survives parsing.
TEST(ParseSignalMessage, EdgeValuesReadAsSpecified) {
  const auto max = parse_signal_message(R"({"type":"PeerLeft","peer_id":18446744073709551615})");
  ASSERT_TRUE(max);
  EXPECT_EQ(write_signal_message(*max), R"({"type":"PeerLeft","peer_id":18446744073709551615})");

  const auto joined = parse_signal_message(
      R"({"type":"SessionJoined","peer_id":4,"members":[)"
      R"({"peer_id":1,"display_name":"Ann","endpoint":null},)"
      R"({"peer_id":2,"display_name":"Bo"},)"
      R"({"peer_id":3,"display_name":"Cy","endpoint":"[fe80::1%2]:5000"}]})");
  ASSERT_TRUE(joined) << joined.error();
  const auto& members = std::get<SessionJoined>(*joined).members;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_FALSE(members[0].endpoint);
  EXPECT_FALSE(members[1].endpoint);
  EXPECT_EQ(members[2].endpoint, address("[fe80::1%2]:5000"));
}

// Output has no spaces. Scope id 0 is dropped from an IPv6 address while scope 3 is kept. Quote,
// backslash and newline are escaped, but UTF-8 bytes are written as they are. A PeerInfo with no
// endpoint is written with `"endpoint":null`, not left out.
TEST(WriteSignalMessage, OfferAndAddressesAreWrittenCompactly) {
  EXPECT_EQ(write_signal_message(Offer{0, address("10.0.0.5:40000")}),
            R"({"type":"Offer","peer_id":0,"endpoint":"10.0.0.5:40000"})");
  EXPECT_EQ(write_signal_message(Offer{0, address("[2001:db8::1%0]:1")}),
            R"({"type":"Offer","peer_id":0,"endpoint":"[2001:db8::1]:1"})");
  EXPECT_EQ(write_signal_message(PeerEndpoint{9, address("[fe80::1%3]:2")}),
            R"({"type":"PeerEndpoint","peer_id":9,"endpoint":"[fe80::1%3]:2"})");
  EXPECT_EQ(write_signal_message(JoinSession{"band \"1\"", "m\\1", "Zo\xc3\xab\n"}),
            R"({"type":"JoinSession","band_id":"band \"1\"","member_id":"m\\1","display_name":"Zo)"
            "\xc3\xab"
            R"(\n"})");
  EXPECT_EQ(write_signal_message(SessionJoined{7, {PeerInfo{1, "A", std::nullopt}, PeerInfo{2, "B", address("1.2.3.4:5")}}}),
            R"({"type":"SessionJoined","peer_id":7,"members":[{"peer_id":1,"display_name":"A","endpoint":null},)"
            R"({"peer_id":2,"display_name":"B","endpoint":"1.2.3.4:5"}]})");
}

// The peers cover the edge values: the largest u64 id, an empty name, a name with quotes, a tab
// and multibyte text, and a scoped v4-mapped IPv6 address with port 0.
TEST(WriteSignalMessage, EveryVariantRoundTrips) {
  const std::vector<PeerInfo> peers{PeerInfo{1, "Ann", address("192.168.1.20:50000")},
                                    PeerInfo{18446744073709551615u, "", std::nullopt},
                                    PeerInfo{3, "\xe2\x99\xab \"x\"\t", address("[::ffff:10.0.0.1%7]:0")}};
  const SignalMessage messages[] = {
      JoinSession{"band-1", "member-1", "Ann"},
      SessionJoined{42, peers},
      CreateBand{"The Band", "Ann"},
      BandCreated{"band-2", "ABC123"},
      JoinBand{"ABC123", "Bo"},
      JoinedBand{"band-2", 5, peers},
      PeerJoined{6, "Cy"},
      PeerLeft{6},
      Offer{0, address("10.0.0.5:40000")},
      PeerEndpoint{6, address("[2001:db8::2]:9")},
      StartJam{},
      JamStarted{peers},
      StopJam{},
      JamStopped{},
      Error{"Session full"},
  };
  // One row per variant, so adding a variant to SignalMessage without a row here fails this
  // assertion.
  ASSERT_EQ(std::size(messages), std::variant_size_v<SignalMessage>);
  for (const auto& message : messages) {
    const std::string text = write_signal_message(message);
    // `rfind` with start position 0 can only match at the beginning, so this checks that the text
    // starts with the variant's tag.
    EXPECT_EQ(text.rfind(R"({"type":")" + std::string(variant_name(message)) + "\"", 0), 0u) << text;
    const auto parsed = parse_signal_message(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, message) << text;
  }
}

}  // namespace
}  // namespace ruvane::signaling
