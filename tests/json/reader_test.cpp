/*
 * Runs the JSON reader's parse against exact expected outcomes, each case a row in a table checked
 * by one loop. Malformed input must fail with one message and the position where reading stopped,
 * and nesting is capped. Objects keep member order and duplicate keys, strings decode escapes into
 * UTF-8, and numbers keep their source text beside a class and typed values. The texts that
 * invalid_type and invalid_value build from a parsed value are also pinned, as is how ParseError
 * prints when it has no position.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ruvane::json {
namespace {

// The input and the whole text that to_string must give, message and position together.
struct ErrorCase {
  std::string text;
  const char* error;
};

TEST(JsonReaderErrors, SyntaxErrorsNameTheProblemAndWhereReadingStopped) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"\n\n  [1,\n x]", "expected value at line 4 column 2"},
      {"\r\n\"\xc3\xa9\" 1", "trailing characters at line 2 column 6"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    // The input goes into the failure message because a row with a control byte or newline in it
    // is hard to tell apart in the output otherwise.
    EXPECT_EQ(parsed.error().to_string(), c.error) << "input: " << c.text;
  }
}

TEST(JsonReaderErrors, NestingStopsAtTheHundredTwentyEighthLevel) {
  // 127 levels is the deepest allowed; the 128th opening bracket fails, and the column is that
  // bracket's own position.
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest_allowed).has_value());

  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const auto parsed = parse(too_deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().to_string(), "recursion limit exceeded at line 1 column 128");

  // 64 repeats of an object holding a list make 128 levels, so objects and lists count alike
  // toward the limit. The text never closes, yet the error is the limit and not EOF, so the limit
  // is checked on entering a level.
  std::string mixed;
  for (int i = 0; i < 64; ++i) mixed += "{\"k\":[";
  const auto mixed_parsed = parse(mixed);
  ASSERT_FALSE(mixed_parsed);
  EXPECT_EQ(mixed_parsed.error().message, "recursion limit exceeded");
}

TEST(JsonReaderValues, ObjectsKeepOrderAndDuplicateKeys) {
  const auto parsed = parse(" {\"b\":1,\"a\":[true,false,null],\"b\":\"x\",\"\":{}} \n");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // members is an ordered sequence of key and value, not a map: both "b" members stay, and an
  // empty key is allowed.
  const Object& members = *parsed->as_object();
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[3].key, "");
  EXPECT_EQ(parsed->count("b"), 2u);
  // find returns the first match and find_last the last; on a value that is not an object, such as
  // the bool in list[0], find returns nullptr.
  EXPECT_EQ(parsed->find("b")->as_number()->text(), "1");
  EXPECT_EQ(*parsed->find_last("b")->as_string(), "x");
  EXPECT_EQ(parsed->find("missing"), nullptr);
  const Array& list = *parsed->find("a")->as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].as_bool(), true);
  EXPECT_EQ(list[1].as_bool(), false);
  EXPECT_TRUE(list[2].is_null());
  EXPECT_TRUE(parsed->find("")->is_object());
  EXPECT_EQ(list[0].find("x"), nullptr);
}

TEST(JsonReaderValues, StringEscapesDecodeToUtf8) {
  const auto parsed = parse(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\uD83C\uDFB8")");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed->as_string(), "a\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8");
  // Raw UTF-8 and the byte 0x7f pass through unchanged; only bytes below 0x20 are refused inside a
  // string.
  const auto raw = parse("\"Gr\xc3\xbc\xc3\x9f\x7f\"");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw->as_string(), "Gr\xc3\xbc\xc3\x9f\x7f");
}

// u64 and i64 stay empty where the number does not fit that type or is not in integer class.
struct NumberCase {
  const char* text;
  Number::Class number_class;
  bool is_integer;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  double f64;
  const char* description;
};

TEST(JsonReaderValues, NumbersKeepSourceTextClassAndValue) {
  // The class comes from form and range. An unsigned integer that fits 64 bits is
  // unsigned_integer, and a negative one that fits int64 is negative_integer. Everything else is
  // floating, including "-0" and integers past either limit, which still keep is_integer true. A
  // fraction or exponent makes is_integer false even for "7.0" and "1e3". describe prints floats
  // in plain digits with a decimal point: "1E-7" becomes 0.0000001. "1e-400" underflows to 0.0,
  // while "1e400" is an error.
  const NumberCase cases[] = {
      {"0", Number::Class::unsigned_integer, true, 0, 0, 0.0, "integer `0`"},
      {"65535", Number::Class::unsigned_integer, true, 65535, 65535, 65535.0, "integer `65535`"},
      {"18446744073709551615", Number::Class::unsigned_integer, true, 18446744073709551615u, std::nullopt,
       18446744073709551615.0, "integer `18446744073709551615`"},
      {"18446744073709551616", Number::Class::floating, true, std::nullopt, std::nullopt, 18446744073709551616.0,
       "floating point `18446744073709552000.0`"},
      {"-1", Number::Class::negative_integer, true, std::nullopt, -1, -1.0, "integer `-1`"},
      {"-9223372036854775808", Number::Class::negative_integer, true, std::nullopt,
       std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Number::Class::floating, true, std::nullopt, std::nullopt, -9223372036854775809.0,
       "floating point `-9223372036854776000.0`"},
      {"-0", Number::Class::floating, true, std::nullopt, std::nullopt, -0.0, "floating point `-0.0`"},
      {"7.0", Number::Class::floating, false, std::nullopt, std::nullopt, 7.0, "floating point `7.0`"},
      {"1e3", Number::Class::floating, false, std::nullopt, std::nullopt, 1000.0, "floating point `1000.0`"},
      {"3.5", Number::Class::floating, false, std::nullopt, std::nullopt, 3.5, "floating point `3.5`"},
      {"1E-7", Number::Class::floating, false, std::nullopt, std::nullopt, 1e-7, "floating point `0.0000001`"},
      {"-12.50e+1", Number::Class::floating, false, std::nullopt, std::nullopt, -125.0, "floating point `-125.0`"},
      {"1e-400", Number::Class::floating, false, std::nullopt, std::nullopt, 0.0, "floating point `0.0`"},
      {"0.1", Number::Class::floating, false, std::nullopt, std::nullopt, 0.1, "floating point `0.1`"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().to_string();
    const Number* n = parsed->as_number();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->text(), c.text);
    EXPECT_EQ(n->number_class(), c.number_class) << c.text;
    EXPECT_EQ(n->is_integer(), c.is_integer) << c.text;
    EXPECT_EQ(n->as_u64(), c.u64) << c.text;
    EXPECT_EQ(n->as_i64(), c.i64) << c.text;
    EXPECT_EQ(n->as_f64(), c.f64) << c.text;
    // EXPECT_EQ counts -0.0 equal to 0.0, so the sign bit is compared on its own to prove "-0"
    // kept its sign.
    EXPECT_EQ(std::signbit(n->as_f64()), std::signbit(c.f64)) << c.text;
    EXPECT_EQ(n->describe(), c.description) << c.text;
  }
  // as_f32 must give the float nearest the text, equal to the literal 0.1f.
  EXPECT_EQ(parse("0.1")->as_number()->as_f32(), 0.1f);
}

TEST(JsonReaderValues, MismatchTextsDescribeWhatWasFound) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
      {R"("7")", R"(invalid type: string "7", expected a string)"},
      {R"("q\"b\\ \n\t\r\u0000\u0001\u007f\u0085 é")",
       "invalid type: string \"q\\\"b\\\\ \\n\\t\\r\\0\\u{1}\\u{7f}\\u{85} \xc3\xa9\", expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_type(*parse(c.json), "a string"), c.text);
  }
  // invalid_value uses the same description of the found value, under the words "invalid value".
  EXPECT_EQ(invalid_value(*parse("-1"), "u64"), "invalid value: integer `-1`, expected u64");
}

TEST(JsonReaderValues, ErrorsWithoutPositionPrintTheMessageAlone) {
  // With line and column both 0 there is no position, and to_string leaves off the " at line …
  // column …" part.
  EXPECT_EQ((ParseError{"missing field `type`", 0, 0}.to_string()), "missing field `type`");
}

}  // namespace
}  // namespace ruvane::json
