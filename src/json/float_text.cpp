/*
 * Finds the shortest decimal digits that read back as the same float by asking std::to_chars for
 * scientific form and separating its digits from its exponent. plain_layout then writes those
 * digits out without an exponent. plain_float_text adds NaN and infinity names, the sign and zero
 * handling, and reader.cpp uses it to describe floating numbers.
 */
#include "json/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace ruvane::json {
namespace {

template <typename Float>
ShortestDigits shortest_of(Float magnitude) {
  // Scientific form without a precision gives the shortest round-trip
  // digits: "d[.ddd]e[+-]XX".
  std::array<char, 64> buffer{};
  // 64 bytes is enough for any float or double in scientific form.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const auto e_at = text.find('e');
  ShortestDigits decimal;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') decimal.digits.push_back(c);
  }
  std::string_view exponent_text = text.substr(e_at + 1);
  // The sign is stripped before parsing because std::from_chars does not accept a leading '+' for
  // integers.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), decimal.exponent);
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

}  // namespace

ShortestDigits shortest_digits(double magnitude) { return shortest_of(magnitude); }
ShortestDigits shortest_digits(float magnitude) { return shortest_of(magnitude); }

// With exponent >= 0 there are exponent + 1 integer digits. "125" with exponent 1 splits to
// "12.5". "1" with exponent 2 is padded to "100.0". A negative exponent puts -exponent - 1 zeros
// after "0.", so "125" with exponent -3 becomes "0.00125".
std::string plain_layout(const ShortestDigits& decimal) {
  const auto& digits = decimal.digits;
  const int count = static_cast<int>(digits.size());
  std::string out;
  if (decimal.exponent >= 0) {
    const int integer_digits = decimal.exponent + 1;
    if (count <= integer_digits) {
      out = digits;
      out.append(static_cast<std::size_t>(integer_digits - count), '0');
      out += ".0";
    } else {
      const auto split = static_cast<std::size_t>(integer_digits);
      out = digits.substr(0, split);
      out.push_back('.');
      out += digits.substr(split);
    }
  } else {
    out = "0.";
    out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string plain_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  // -0.0 also compares equal here, and signbit supplies its "-". Zero has to be handled before
  // shortest_digits, which expects a non-zero magnitude.
  if (value == 0.0) return sign + "0.0";
  return sign + plain_layout(shortest_digits(std::fabs(value)));
}

}  // namespace ruvane::json
