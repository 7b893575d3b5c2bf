#pragma once
// Decimal digit strings of floating-point values: the shortest digits that
// read back as the same value, and their plain (no exponent) layout.
//
// Pure functions; any thread; not real-time safe (they allocate).

#include <string>

namespace ruvane::json {

// The shortest round-trip digits of a finite, non-zero magnitude: the digit
// string without point, leading or trailing zeros, and the decimal exponent
// of its first digit (value = d.ddd × 10^exponent).
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double magnitude);
ShortestDigits shortest_digits(float magnitude);

// The digits laid out without exponent, with at least one digit on each side
// of the point: 1.0, 12.5, 0.00125, 1000000000000000.0.
std::string plain_layout(const ShortestDigits& decimal);

// The value in plain notation with a point, as a typed reader shows a float
// in a mismatch text: -0.0, 7.0, 0.0000001, 18446744073709552000.0.
// NaN and the infinities are written NaN, inf and -inf.
std::string plain_float_text(double value);

}  // namespace ruvane::json
