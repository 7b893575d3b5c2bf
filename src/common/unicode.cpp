/*
 * Walks UTF-8 text one code point at a time. decode_one accepts only well-formed sequences:
 * shortest form, no surrogates, at most U+10FFFF. Both public checks stop at the first sequence it
 * rejects.
 */
#include "common/unicode.hpp"

#include <cstdint>
#include <optional>

namespace ruvane {

namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `s`.
std::optional<Decoded> decode_one(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  // Both callers loop only while the view is non-empty, so byte(0) is always in range.
  if (lead < 0x80) return Decoded{lead, 1};

  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1FU, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0FU, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07U, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // A lead byte that announces more bytes than remain fails before any continuation byte is read,
  // for example 0xE2 with one byte left.
  if (s.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3FU);
  }
  // C0 80 decodes to 0, which is below min 0x80, so this overlong form is rejected; ED A0 80
  // decodes to 0xD800, a surrogate, and is rejected too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_unicode(std::string_view utf8) {
  while (!utf8.empty()) {
    const auto decoded = decode_one(utf8);
    if (!decoded || !is_white_space(decoded->code_point)) return false;
    utf8.remove_prefix(decoded->length);
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto decoded = decode_one(bytes);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

}  // namespace ruvane
