/*
 * A recursive-descent JSON reader that moves a single index forward through a string_view.
 * read_value skips blanks, looks at the first byte and hands off to the literal, string, number,
 * array or object step. Arrays and objects call read_value again with depth + 1, and check_depth
 * refuses a new container before its bracket is taken. Every step returns std::expected, so the
 * first error ends the whole walk, and error_at turns that error's byte index into a line and
 * column. Strings are copied as runs of plain bytes between escapes. Numbers keep their source
 * text next to the double that std::from_chars produced.
 */
#include "json/cursor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "common/unicode.hpp"

namespace ruvane::json {
namespace {

// These are the only four blanks. Any other control byte, such as a form feed, is not skipped and
// later fails as "expected value" or "trailing characters".
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which lets read_hex4 check all four digits before
// it reports anything.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes 1 to 4 bytes depending on the range of the code point. For example, U+00E9 becomes
// 0xC0|(0xE9>>6) = 0xC3 followed by 0x80|(0xE9&0x3F) = 0xA9. Callers pass at most 0x10FFFF and
// never a surrogate, because read_unicode_escape turns surrogates into pairs or rejects them.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The value of a JSON number text that std::from_chars reported out of
// range: infinity when its magnitude is too large, zero when too small.
double out_of_range_value(std::string_view text) {
  // A leading '-' only flips the sign at the end, so a tiny negative number reads as -0.0.
  const bool negative = text.front() == '-';
  std::size_t i = negative ? 1 : 0;
  // Decimal exponent of the first non-zero digit, relative to the point.
  long long magnitude = 0;
  bool seen_nonzero = false;
  long long integer_digits = 0;
  // Counts the integer digits from the first non-zero one onward, so "0012" counts 2.
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
  }
  // Magnitude is one more than the decimal exponent of the first non-zero digit. For example, 12
  // is 1.2e1 and gives magnitude 2, while 0.0012 gives 0 - 2 = -2.
  magnitude = integer_digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_nonzero) continue;
      if (text[i] != '0') {
        seen_nonzero = true;
      } else {
        --magnitude;
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (text[i] == '+' || text[i] == '-') exponent_negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // The clamp keeps a very long exponent from overflowing long long. 10^12 is still far past
      // any exponent a double can hold.
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
    }
    if (exponent_negative) exponent = -exponent;
  }
  // from_chars only reports out of range when the value is huge or tiny, so the test only needs to
  // split at 1. For "12e400", 2 + 400 > 0 gives infinity. For "0.00012e-400", -3 - 400 gives zero.
  // With no non-zero digit the value is zero.
  double value = (seen_nonzero && magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

}  // namespace

// The skip past blanks stays done, so a later take() consumes exactly the byte returned here.
std::optional<char> Cursor::peek_after_blanks() noexcept {
  while (index_ < text_.size() && is_blank(text_[index_])) ++index_;
  if (index_ == text_.size()) return std::nullopt;
  return text_[index_];
}

ParseError Cursor::error_at(std::size_t index, std::string message) const {
  ParseError error{std::move(message), 1, 0};
  const std::string_view before = text_.substr(0, index);
  error.line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto last_break = before.rfind('\n');
  error.column = last_break == std::string_view::npos ? index : index - last_break - 1;
  return error;
}

ParseError Cursor::error_here(std::string message) const { return error_at(index_, std::move(message)); }

ParseError Cursor::error_at_peek(std::string message) const {
  // The clamp keeps the index at the end of the text when there is nothing left to peek at.
  return error_at(std::min(text_.size(), index_ + 1), std::move(message));
}

std::expected<void, ParseError> Cursor::check_depth(int depth) const {
  // depth + 1 is the number of containers that would be open once this one opens, so the limit
  // counts the container itself.
  if (depth + 1 > max_nesting_depth) return std::unexpected(error_at_peek("recursion limit exceeded"));
  return {};
}

// A literal is read by taking its first letter and then matching the rest. "nul" at the end of the
// text fails with EOF, and "nulx" fails as "expected ident".
std::expected<Value, ParseError> Cursor::read_value(int depth) {
  const auto next = peek_after_blanks();
  if (!next) return std::unexpected(error_at_peek("EOF while parsing a value"));
  switch (*next) {
    case 'n':
      take();
      if (auto ok = read_ident("ull"); !ok) return std::unexpected(ok.error());
      return Value();
    case 't':
      take();
      if (auto ok = read_ident("rue"); !ok) return std::unexpected(ok.error());
      return Value(true);
    case 'f':
      take();
      if (auto ok = read_ident("alse"); !ok) return std::unexpected(ok.error());
      return Value(false);
    case '"': {
      take();
      auto text = read_string_body();
      if (!text) return std::unexpected(text.error());
      return Value(std::move(*text));
    }
    case '[':
      return read_array(depth);
    case '{':
      return read_object(depth);
    default:
      // Only '-' or a digit can start a number, so "+1" and ".5" fail here as "expected value".
      if (*next == '-' || is_digit(*next)) return read_number();
      return std::unexpected(error_at_peek("expected value"));
  }
}

// Each byte is taken before it is compared, so a mismatch is reported just past the wrong byte.
std::expected<void, ParseError> Cursor::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ == text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    const char got = text_[index_++];
    if (got != expected) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

// A comma is accepted only after an element, and an element is accepted only first or after a
// comma. Traces: "[]" breaks at once. "[1,]" takes the comma, sees ']' and fails as "trailing
// comma". "[,1]" treats ',' as the first element and fails in read_value as "expected value". "[1
// 2]" fails as "expected `,` or `]`".
std::expected<Value, ParseError> Cursor::read_array(int depth) {
  if (auto ok = check_depth(depth); !ok) return std::unexpected(ok.error());
  take();
  Array elements;
  bool first = true;
  for (;;) {
    auto next = peek_after_blanks();
    if (next == ']') break;
    if (next == ',' && !first) {
      take();
      next = peek_after_blanks();
    } else if (next) {
      if (!first) return std::unexpected(error_at_peek("expected `,` or `]`"));
      first = false;
    } else {
      return std::unexpected(error_at_peek("EOF while parsing a list"));
    }
    // This check and the next only matter after a comma was taken. On the other path, next already
    // holds a byte that is neither ']' nor EOF.
    if (next == ']') return std::unexpected(error_at_peek("trailing comma"));
    if (!next) return std::unexpected(error_at_peek("EOF while parsing a value"));
    auto element = read_value(depth + 1);
    if (!element) return std::unexpected(element.error());
    elements.push_back(std::move(*element));
  }
  // This takes the ']' that the loop's break left peeked.
  take_close();
  return Value(std::move(elements));
}

// This follows the same comma rules as read_array. It returns an empty optional at '}' and leaves
// the brace for read_object to take.
std::expected<std::optional<std::string>, ParseError> Cursor::next_key(bool& first) {
  auto next = peek_after_blanks();
  if (next == '}') return std::optional<std::string>();
  if (next == ',' && !first) {
    take();
    next = peek_after_blanks();
  } else if (next) {
    if (!first) return std::unexpected(error_at_peek("expected `,` or `}`"));
    first = false;
  } else {
    return std::unexpected(error_at_peek("EOF while parsing an object"));
  }
  if (next == '"') {
    take();
    auto key = read_string_body();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }
  if (next == '}') return std::unexpected(error_at_peek("trailing comma"));
  if (!next) return std::unexpected(error_at_peek("EOF while parsing a value"));
  return std::unexpected(error_at_peek("key must be a string"));
}

std::expected<void, ParseError> Cursor::read_colon() {
  const auto next = peek_after_blanks();
  if (next == ':') {
    take();
    return {};
  }
  if (next) return std::unexpected(error_at_peek("expected `:`"));
  return std::unexpected(error_at_peek("EOF while parsing an object"));
}

// Members are appended in text order and duplicate keys are all kept. Value::find, find_last and
// count then choose among them.
std::expected<Value, ParseError> Cursor::read_object(int depth) {
  if (auto ok = check_depth(depth); !ok) return std::unexpected(ok.error());
  take();
  Object members;
  bool first = true;
  for (;;) {
    auto key = next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto ok = read_colon(); !ok) return std::unexpected(ok.error());
    auto value = read_value(depth + 1);
    if (!value) return std::unexpected(value.error());
    members.push_back(Member{std::move(**key), std::move(*value)});
  }
  take_close();
  return Value(std::move(members));
}

// The JSON number grammar is checked here byte by byte, so std::from_chars only ever sees text
// already known to be valid. A bare "-", "01" and "1." are all rejected before it.
std::expected<Value, ParseError> Cursor::read_number() {
  const std::size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) take();
  auto at_digit = [this] { return index_ < text_.size() && is_digit(text_[index_]); };

  if (index_ == text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
  const char lead = text_[index_++];
  // This records whether any digit of the mantissa is non-zero. A non-zero leading digit settles
  // it, so only the fraction needs scanning afterwards.
  bool mantissa_nonzero = lead != '0';
  if (lead == '0') {
    // A leading zero must stand alone. "01" fails at the peeked '1'.
    if (at_digit()) return std::unexpected(error_at_peek("invalid number"));
  } else if (is_digit(lead)) {
    while (at_digit()) take();
  } else {
    // Reached after a '-' that is not followed by a digit, for example "-x".
    return std::unexpected(error_here("invalid number"));
  }

  if (index_ < text_.size() && text_[index_] == '.') {
    take();
    if (!at_digit()) {
      // "1." at the end of the text fails with EOF, and "1.x" fails as "invalid number".
      return std::unexpected(error_at_peek(index_ < text_.size() ? "invalid number" : "EOF while parsing a value"));
    }
    while (at_digit()) {
      if (text_[index_] != '0') mantissa_nonzero = true;
      take();
    }
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    take();
    bool exponent_positive = true;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) {
      exponent_positive = text_[index_] == '+';
      take();
    }
    if (index_ == text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    // The exponent needs at least one digit after its optional sign.
    if (!is_digit(text_[index_++])) return std::unexpected(error_here("invalid number"));
    std::int64_t exponent = text_[index_ - 1] - '0';
    // The exponent grows by one digit at a time and stops just past the int32 limit, so the 64-bit
    // value never overflows. "1e9999999999" fails once its tenth digit pushes it past 2147483647.
    // "0e9999999999" and "1e-9999999999" skip the remaining digits, so the whole text is still
    // taken.
    while (at_digit()) {
      exponent = exponent * 10 + (text_[index_] - '0');
      take();
      // An exponent beyond the 32-bit range: a positive one on a non-zero
      // mantissa cannot be represented; anything else reads as zero.
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        if (mantissa_nonzero && exponent_positive) return std::unexpected(error_here("number out of range"));
        while (at_digit()) take();
        break;
      }
    }
  }

  const std::string_view source = text_.substr(start, index_ - start);
  double value = 0.0;
  // "1e400" is out of range and comes back as infinity, so it is rejected. "1e-400" comes back as
  // zero and is accepted. Number keeps the exact source text for the integer checks in reader.cpp.
  const auto result = std::from_chars(source.data(), source.data() + source.size(), value);
  if (result.ec == std::errc::result_out_of_range) value = out_of_range_value(source);
  if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
  return Value(Number(std::string(source), value));
}

// Plain bytes are copied one run at a time, and a run ends at a quote, a backslash or a control
// byte. Bytes at or above 0x80 are copied raw. The whole unescaped result is checked as UTF-8 only
// after the closing quote is taken, so that error points just past the string.
std::expected<std::string, ParseError> Cursor::read_string_body() {
  std::string out;
  std::size_t segment = index_;
  for (;;) {
    while (index_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[index_]);
      if (byte == '"' || byte == '\\' || byte < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char c = text_[index_];
    out.append(text_.substr(segment, index_ - segment));
    ++index_;
    if (c == '"') break;
    // A raw byte below 0x20 inside a string is an error. Such bytes may only appear through
    // escapes.
    if (c != '\\') return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    if (auto ok = read_escape(out); !ok) return std::unexpected(ok.error());
    segment = index_;
  }
  if (!is_valid_utf8(out)) return std::unexpected(error_here("invalid unicode code point"));
  return out;
}

std::expected<void, ParseError> Cursor::read_escape(std::string& out) {
  if (index_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
  const char c = text_[index_++];
  switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': return read_unicode_escape(out);
    default: return std::unexpected(error_here("invalid escape"));
  }
  return {};
}

std::expected<unsigned, ParseError> Cursor::read_hex4() {
  // When fewer than four bytes are left, the index jumps to the end so the EOF error points there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error_here("EOF while parsing a string"));
  }
  unsigned value = 0;
  bool valid = true;
  // All four digits are folded in before validity is checked, and then all four are taken. For
  // example, "00e9" gives 0xE9 = 233, and "00g9" fails just after the 9.
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[index_ + static_cast<std::size_t>(i)]);
    if (digit < 0) valid = false;
    value = (value << 4) + static_cast<unsigned>(std::max(digit, 0));
  }
  index_ += 4;
  if (!valid) return std::unexpected(error_here("invalid escape"));
  return value;
}

std::expected<void, ParseError> Cursor::read_unicode_escape(std::string& out) {
  auto first = read_hex4();
  if (!first) return std::unexpected(first.error());
  const unsigned leading = *first;
  // A trailing surrogate with no leading surrogate before it is rejected.
  if (leading >= 0xDC00 && leading <= 0xDFFF) {
    return std::unexpected(error_here("lone leading surrogate in hex escape"));
  }
  if (leading < 0xD800 || leading > 0xDBFF) {
    append_utf8(out, leading);
    return {};
  }
  // A leading surrogate: a trailing one must follow as \uXXXX.
  for (char expected : {'\\', 'u'}) {
    // The second half of a pair must follow immediately as a literal backslash and 'u'.
    if (index_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    if (text_[index_++] != expected) return std::unexpected(error_here("unexpected end of hex escape"));
  }
  auto second = read_hex4();
  if (!second) return std::unexpected(second.error());
  const unsigned trailing = *second;
  if (trailing < 0xDC00 || trailing > 0xDFFF) {
    return std::unexpected(error_here("lone leading surrogate in hex escape"));
  }
  append_utf8(out, 0x10000 + ((leading - 0xD800) << 10) + (trailing - 0xDC00));
  return {};
}

// Used after the top-level value. Anything other than blanks after it fails at the first extra
// byte.
std::expected<void, ParseError> Cursor::expect_end() {
  if (peek_after_blanks()) return std::unexpected(error_at_peek("trailing characters"));
  return {};
}

}  // namespace ruvane::json
