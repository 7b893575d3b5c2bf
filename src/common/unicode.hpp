#pragma once
// Small UTF-8 helpers. Any thread; not real-time safe.

#include <string_view>

namespace ruvane {

// True when the text is empty or every character is Unicode white space
// (the White_Space property). Bytes that are not valid UTF-8 count as
// non-blank characters.
bool is_blank_unicode(std::string_view utf8);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ruvane
