#pragma once
// Reading JSON text (RFC 8259) into a document tree.
//
//   auto doc = json::parse(text);
//   if (!doc) return doc.error().to_string();   // "expected `:` at line 1 column 9"
//   if (const json::Value* port = doc->find("listenPort")) { ... }
//
// Objects keep their members in source order, duplicate keys included, so the
// caller decides what a repeated key means. Numbers keep their exact source
// text next to their value. Arrays and objects nest at most 127 deep.
//
// Error texts and positions: a syntax error names what the reader expected
// ("EOF while parsing a value", "expected `,` or `]`", ...) and where it
// stopped: the line counted from 1 and the column counted in bytes from the
// start of that line (the byte at which the reader stopped included when it
// looked at it without taking it).
//
// Every function here is pure and may be called from any thread; none is
// real-time safe (they allocate).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ruvane::json {

// Nesting of arrays and objects that parse() accepts; one more fails with
// "recursion limit exceeded".
inline constexpr int max_nesting_depth = 127;

// A JSON number as written in the source.
class Number {
 public:
  // How the reader classifies a number, as a typed reader would see it.
  enum class Class {
    unsigned_integer,  // no sign, fraction or exponent, 0..18446744073709551615
    negative_integer,  // a minus sign, no fraction or exponent, -9223372036854775808..-1
    floating,          // everything else (fraction, exponent, -0, beyond those ranges)
  };

  Number() = default;
  // `text` must be a valid JSON number; `value` its closest 64-bit float.
  Number(std::string text, double value);

  // The exact source text, e.g. "-12.50e3".
  const std::string& text() const noexcept { return text_; }
  // True when written without fraction or exponent (a sign is allowed).
  bool is_integer() const noexcept { return is_integer_; }
  Class number_class() const noexcept { return class_; }

  // The value when it is an integer without fraction or exponent within
  // 0..18446744073709551615.
  std::optional<std::uint64_t> as_u64() const noexcept;
  // The value when it is an integer without fraction or exponent within the
  // signed 64-bit range.
  std::optional<std::int64_t> as_i64() const noexcept;
  // The nearest 64-bit / 32-bit float (infinities for a 32-bit overflow).
  double as_f64() const noexcept { return f64_; }
  float as_f32() const noexcept { return static_cast<float>(f64_); }

  // The number as a typed reader names it in a mismatch: "integer `5`",
  // "integer `-1`" or "floating point `7.0`".
  std::string describe() const;

 private:
  std::string text_;
  double f64_ = 0.0;
  std::uint64_t u64_ = 0;
  std::int64_t i64_ = 0;
  bool is_integer_ = false;
  Class class_ = Class::floating;
};

enum class Kind { null, boolean, number, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  Value() = default;  // null
  explicit Value(bool b);
  explicit Value(Number n);
  explicit Value(std::string s);
  explicit Value(Array a);
  explicit Value(Object o);

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept { return kind() == Kind::number; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Each returns the content when the value is of that kind, else empty/null.
  std::optional<bool> as_bool() const noexcept;
  const Number* as_number() const noexcept { return std::get_if<Number>(&data_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }

  // The value of the first member named `key` of an object; nullptr when the
  // value is no object or has no such member.
  const Value* find(std::string_view key) const noexcept;
  // The value of the last member named `key` (what a reader that keeps one
  // value per key, the later one winning, would see).
  const Value* find_last(std::string_view key) const noexcept;
  // How many members of an object are named `key` (0 for a non-object).
  std::size_t count(std::string_view key) const noexcept;

  // The value as a typed reader names it in a mismatch: "null",
  // "boolean `true`", "integer `5`", "floating point `1.5`",
  // "string \"text\"", "sequence" or "map".
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};

// Defined here, where Member is complete.
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(std::move(n)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}

// Where reading stopped, and why.
struct ParseError {
  std::string message;     // e.g. "expected value"
  std::size_t line = 0;    // from 1; 0 when the error has no position
  std::size_t column = 0;  // bytes from the start of the line

  // "{message} at line {line} column {column}", or the message alone when
  // the error has no position.
  std::string to_string() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Reads one JSON value that makes up the whole text; blanks (space, tab,
// line feed, carriage return) may surround it. Anything after it fails with
// "trailing characters".
std::expected<Value, ParseError> parse(std::string_view text);

// The mismatch texts of a typed reader, as used in argument and message
// errors: "invalid type: {found}, expected {expected}" and
// "invalid value: {found}, expected {expected}".
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);

// A text as a typed reader quotes it in a mismatch: in double quotes, with
// the double quote, the backslash and control characters escaped
// (\" \\ \t \r \n \0, others as \u{hex}).
std::string debug_quote(std::string_view text);

}  // namespace ruvane::json
