#pragma once
// Compact JSON text, written in the one form every reply and signaling
// message of Ruvane uses: no blanks, keys in the order written, absent
// optional values as null, shortest round-trip floats.
//
// Strings: `"` and `\` get a backslash; U+0008, U+0009, U+000A, U+000C and
// U+000D are \b \t \n \f \r; every other character below U+0020 is \u00xx
// with lower-case hex; everything else (U+007F and non-ASCII included) is
// written as it is.
//
// Floats: the shortest digit string that reads back as the same value of
// the given width. Zero is 0.0, negative zero -0.0. With the value written
// d.ddd × 10^e, a 64-bit value with e in -5..15 or a 32-bit value with e in
// -6..12 is written plainly with a digit on each side of the point (1.0,
// 12.5, 0.00125); any other is written as its digits with a point after the
// first (none when there is one digit), then e, the sign and the exponent
// (1e-7, 2.5e+16). NaN and the infinities are null.
//
// Not thread-safe; one writer per thread. Not real-time safe (allocates).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruvane::json {

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();

  // The key of the next member of the current object.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool value);
  Writer& unsigned_integer(std::uint64_t value);
  Writer& integer(std::int64_t value);
  Writer& f32(float value);
  Writer& f64(double value);
  Writer& string(std::string_view text);
  // The text, or null when absent.
  Writer& optional_string(const std::optional<std::string>& text);
  Writer& optional_f64(const std::optional<double>& value);
  // Already-written JSON, inserted as one value.
  Writer& raw(std::string_view json_value);

  // The text written so far; the writer is empty afterwards.
  std::string take();
  const std::string& text() const noexcept { return out_; }

 private:
  void before_value();

  std::string out_;
  bool need_comma_ = false;
};

// Single-value helpers.
std::string quote(std::string_view text);   // a JSON string
std::string format_f64(double value);       // the float rules above, 64-bit
std::string format_f32(float value);        // the float rules above, 32-bit

}  // namespace ruvane::json
