/*
 * Pins the JSON writer's output byte for byte. format_f64 and format_f32 print the shortest digits
 * that read back as the same value. The result is plain within a range of decimal exponents and in
 * e-notation outside it, and NaN and the infinities become null. quote escapes only what the form
 * requires. Writer builds nested text through chained calls, placing commas only between siblings,
 * and take hands over the text and leaves the writer empty.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace ruvane::json {
namespace {

struct F64Case {
  double value;
  const char* text;
};

TEST(JsonWriterFloat, SixtyFourBitValuesFollowPlainAndExponentRules) {
  // e is the decimal exponent of the leading digit: plain text from -5 to 15, e-notation outside
  // it. Plain text always keeps a fractional part, as in "48000.0". Exponents show "+" when
  // positive and "-" when negative, and a mantissa with one digit drops its point ("1e-6").
  const F64Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0.00125, "0.00125"},
      {2.0 * 256.0 / 48000.0 * 1000.0, "10.666666666666666"},
      {48000.0, "48000.0"},
      // Lower plain boundary: e = -5 plain, e = -6 exponent.
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      // Upper plain boundary: e = 15 plain, e = 16 exponent.
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1234567.891, "1234567.891"},
      {1e16, "1e+16"},
      {2.5e16, "2.5e+16"},
      {-2.5e16, "-2.5e+16"},
      {1e100, "1e+100"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << "value " << c.value;
  }
}

struct F32Case {
  float value;
  const char* text;
};

TEST(JsonWriterFloat, ThirtyTwoBitValuesUseTheirOwnShortestDigitsAndBounds) {
  // Floats are plain only from e = -6 to 12, and their digits are the shortest for the float
  // itself, not for its value widened to double.
  const F32Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},           // not 0.10000000149011612
      {1.0f / 3.0f, "0.33333334"},
      {0.5f, "0.5"},
      {16777216.0f, "16777216.0"},
      // Lower plain boundary: e = -6 plain, e = -7 exponent.
      {1e-6f, "0.000001"},
      {2.5e-6f, "0.0000025"},
      {1e-7f, "1e-7"},
      {-1e-7f, "-1e-7"},
      // Upper plain boundary: e = 12 plain, e = 13 exponent.
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {2.5e13f, "2.5e+13"},
      {FLT_MAX, "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.text) << "value " << c.value;
  }
}

// Exact equality after stod and stof: the printed digits are enough to recover every bit.
TEST(JsonWriterFloat, WrittenDigitsReadBackAsTheSameValue) {
  const double samples[] = {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-5 * 7.0, 123456789.123456789, 6.02214076e23};
  for (double v : samples) {
    EXPECT_EQ(std::stod(format_f64(v)), v);
  }
  const float samples32[] = {0.1f, 1.0f / 3.0f, 7e-6f, 123456.79f};
  for (float v : samples32) {
    EXPECT_EQ(std::stof(format_f32(v)), v);
  }
}

struct QuoteCase {
  std::string text;
  const char* json;
};

TEST(JsonWriterString, EscapesOnlyWhatTheFormRequires) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xb8", "\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xb8\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.text), c.json);
  }
}

TEST(JsonWriterStructure, NestedContainersGetCommasOnlyBetweenSiblings) {
  // optional_string writes null for nullopt but "" for an empty string. raw inserts its text
  // unchanged as one value. The extreme 64-bit integers print in full.
  Writer w;
  w.begin_object()
      .key("a").unsigned_integer(0)
      .key("b").begin_array().end_array()
      .key("c").begin_array().integer(-1).begin_object().end_object().begin_array().null().boolean(true).end_array().end_array()
      .key("d").begin_object().key("e").string("x").key("f").boolean(false).end_object()
      .key("g").optional_string(std::nullopt)
      .key("h").optional_string(std::string())
      .key("i").optional_f64(std::nullopt)
      .key("j").optional_f64(0.5)
      .key("k").raw(R"({"z":1})")
      .key("l").unsigned_integer(18446744073709551615u)
      .key("m").integer(-9223372036854775807 - 1)
      .key("n").f32(0.25f)
      .key("o").f64(-0.0)
      .end_object();
  EXPECT_EQ(w.text(),
            R"({"a":0,"b":[],"c":[-1,{},[null,true]],"d":{"e":"x","f":false},"g":null,"h":"",)"
            R"("i":null,"j":0.5,"k":{"z":1},"l":18446744073709551615,"m":-9223372036854775808,)"
            R"("n":0.25,"o":-0.0})");
}

TEST(JsonWriterStructure, KeysAreEscapedAndTakeEmptiesTheWriter) {
  Writer w;
  // Keys pass through the same escaping as string values.
  w.begin_object().key("q\"\n").unsigned_integer(1).end_object();
  EXPECT_EQ(w.take(), R"({"q\"\n":1})");
  EXPECT_EQ(w.text(), "");
  // After take the writer starts a fresh document, with no comma carried over from the one taken.
  w.begin_array().unsigned_integer(1).unsigned_integer(2).end_array();
  EXPECT_EQ(w.take(), "[1,2]");
}

TEST(JsonWriterStructure, TopLevelScalarsAndArrayOfObjects) {
  Writer w;
  // A lone scalar is a whole document.
  w.string("x");
  EXPECT_EQ(w.take(), R"("x")");
  w.begin_array();
  for (int i = 0; i < 2; ++i) {
    // The comma before each later object comes from its place in the array, not from anything the
    // loop writes.
    w.begin_object().key("name").string("d").key("is_input").boolean(i == 0).end_object();
  }
  w.end_array();
  EXPECT_EQ(w.take(), R"([{"name":"d","is_input":true},{"name":"d","is_input":false}])");
}

}  // namespace
}  // namespace ruvane::json
