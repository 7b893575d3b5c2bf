/*
 * Turns values into compact JSON text. Writer appends to out_, and need_comma_ records whether the
 * next value or key must be preceded by a comma: begin calls clear it, and values and container
 * ends set it. Strings go through append_quoted and floats through format_float, which are shared
 * with quote, format_f64 and format_f32.
 */
#include "json/writer.hpp"

#include "json/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace ruvane::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex_digits[byte >> 4]);
          out.push_back(hex_digits[byte & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Digits "25" with exponent 16 give 2.5e+16; digits "1" with exponent -7 give 1e-7.
std::string exponent_notation(const ShortestDigits& decimal) {
  std::string out;
  out.push_back(decimal.digits.front());
  if (decimal.digits.size() > 1) {
    out.push_back('.');
    out.append(decimal.digits, 1);
  }
  out.push_back('e');
  out.push_back(decimal.exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(decimal.exponent));
  return out;
}

template <typename Float>
std::string format_float(Float value, int lowest_plain, int highest_plain) {
  if (!std::isfinite(value)) return "null";
  const bool negative = std::signbit(value);
  std::string out = negative ? "-" : "";
  // Tested after the sign is taken, so negative zero gives -0.0.
  if (value == Float{0}) return out + "0.0";
  const ShortestDigits decimal = shortest_digits(std::fabs(value));
  // format_f64 passes -5..15, so 1e15 takes plain_layout and 1e16 takes exponent notation.
  if (decimal.exponent >= lowest_plain && decimal.exponent <= highest_plain) {
    out += plain_layout(decimal);
  } else {
    out += exponent_notation(decimal);
  }
  return out;
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // 24 bytes exceed the longest 64-bit integer text, the 20 characters of -9223372036854775808.
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string format_f64(double value) { return format_float(value, -5, 15); }

std::string format_f32(float value) { return format_float(value, -6, 12); }

void Writer::before_value() {
  // Every value after the first in its container gets a comma.
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  // The closed container counts as a value, so a following sibling gets a comma.
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  // A key adds its own comma and clears the flag, so the value after the colon adds none.
  if (need_comma_) out_.push_back(',');
  append_quoted(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::f32(float value) {
  before_value();
  out_ += format_f32(value);
  return *this;
}

Writer& Writer::f64(double value) {
  before_value();
  out_ += format_f64(value);
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

Writer& Writer::optional_f64(const std::optional<double>& value) {
  return value ? f64(*value) : null();
}

Writer& Writer::raw(std::string_view json_value) {
  before_value();
  out_ += json_value;
  return *this;
}

std::string Writer::take() {
  // Clearing after the move leaves out_ empty whatever the moved-from string holds, and
  // need_comma_ restarts for a new document.
  std::string taken = std::move(out_);
  out_.clear();
  need_comma_ = false;
  return taken;
}

}  // namespace ruvane::json
