/*
 * Provides parse() and the queries on parsed values. parse runs a Cursor over one value and then
 * requires only blanks after it. Number sorts its source text into unsigned integer, negative
 * integer or floating, and as_u64 and as_i64 answer from that class. Object lookups scan members
 * in order, because duplicate keys are kept. describe, invalid_type and invalid_value build
 * mismatch messages, with strings quoted by debug_quote.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "json/cursor.hpp"
#include "json/float_text.hpp"

namespace ruvane::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Returns nothing unless the digits parse completely and fit in 64 bits. An empty string also
// gives nothing.
std::optional<std::uint64_t> decimal_u64(std::string_view digits) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Writes lowercase hex with no leading zeros by prepending one nibble at a time. 0x1F gives "1f",
// and the do-while makes 0 give "0".
void append_hex(std::string& out, std::uint32_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), hex_digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  out += digits;
}

}  // namespace

Number::Number(std::string text, double value) : text_(std::move(text)), f64_(value) {
  // Any '.', 'e' or 'E' makes the number floating, even when its value is whole, as in "1.0" or
  // "1e2".
  is_integer_ = text_.find_first_of(".eE") == std::string::npos;
  if (!is_integer_) return;
  const bool negative = !text_.empty() && text_.front() == '-';
  const auto magnitude = decimal_u64(std::string_view(text_).substr(negative ? 1 : 0));
  if (!magnitude) return;  // beyond 64 bits: a float
  if (!negative) {
    class_ = Class::unsigned_integer;
    u64_ = *magnitude;
  } else if (*magnitude != 0 && *magnitude <= std::uint64_t{1} << 63) {
    class_ = Class::negative_integer;
    // Two's complement negation of the magnitude, defined for 2^63 too.
    i64_ = static_cast<std::int64_t>(~*magnitude + 1);
  }
  // "-0" stays a float (negative zero).
}

std::optional<std::uint64_t> Number::as_u64() const noexcept {
  if (class_ == Class::unsigned_integer) return u64_;
  return std::nullopt;
}

std::optional<std::int64_t> Number::as_i64() const noexcept {
  if (class_ == Class::negative_integer) return i64_;
  // A non-negative integer also converts as long as it is at most INT64_MAX. "9223372036854775808"
  // is available only through as_u64.
  if (class_ == Class::unsigned_integer && u64_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(u64_);
  }
  return std::nullopt;
}

// Integers are shown from their integer value and floats through plain_float_text. For example,
// "1e2" is described as floating point `100.0`.
std::string Number::describe() const {
  switch (class_) {
    case Class::unsigned_integer: return "integer `" + std::to_string(u64_) + "`";
    case Class::negative_integer: return "integer `" + std::to_string(i64_) + "`";
    case Class::floating: break;
  }
  return "floating point `" + plain_float_text(f64_) + "`";
}

std::optional<bool> Value::as_bool() const noexcept {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

// Returns the first member with the key, while find_last returns the last one. Both give nullptr
// for a missing key or a value that is not an object.
const Value* Value::find(std::string_view key) const noexcept {
  if (const Object* members = as_object()) {
    for (const Member& member : *members) {
      if (member.key == key) return &member.value;
    }
  }
  return nullptr;
}

const Value* Value::find_last(std::string_view key) const noexcept {
  const Value* found = nullptr;
  if (const Object* members = as_object()) {
    for (const Member& member : *members) {
      if (member.key == key) found = &member.value;
    }
  }
  return found;
}

std::size_t Value::count(std::string_view key) const noexcept {
  std::size_t n = 0;
  if (const Object* members = as_object()) {
    for (const Member& member : *members) {
      if (member.key == key) ++n;
    }
  }
  return n;
}

// Produces the "found" part of the mismatch messages below, for example "invalid type: boolean
// `true`, expected " followed by the caller's text.
std::string Value::describe() const {
  switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::number: return as_number()->describe();
    case Kind::string: return "string " + debug_quote(*as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

std::string ParseError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Reads one value at depth 0, so the outermost array or object is checked against the nesting
// limit as depth 0.
std::expected<Value, ParseError> parse(std::string_view text) {
  Cursor cursor(text);
  auto value = cursor.read_value(0);
  if (!value) return value;
  if (auto end = cursor.expect_end(); !end) return std::unexpected(end.error());
  return value;
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + found.describe() + ", expected " + std::string(expected);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\u{";
      append_hex(out, byte);
      out += "}";
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080..U+009F, the second block of control characters.
      out += "\\u{";
      append_hex(out, static_cast<unsigned char>(text[i + 1]));
      out += "}";
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace ruvane::json
