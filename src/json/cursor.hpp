#pragma once
// The reader's position in a JSON text, with the steps that parse() is made
// of. Readers of a particular message form (that must report an error as soon
// as it shows, before the rest of the text is read) walk the text with these
// steps themselves; everyone else calls parse() (reader.hpp).
//
// Positions: error_here() reports the bytes taken so far, error_at_peek()
// also counts the next byte, the one the reader looked at without taking.
//
// A cursor belongs to one thread. Not real-time safe.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace ruvane::json {

class Cursor {
 public:
  explicit Cursor(std::string_view text) noexcept : text_(text) {}

  // Skips blanks (space, tab, line feed, carriage return) and returns the
  // next byte without taking it, or nothing at the end of the text.
  std::optional<char> peek_after_blanks() noexcept;
  // Takes the byte that the last peek returned.
  void take() noexcept { ++index_; }

  ParseError error_here(std::string message) const;
  ParseError error_at_peek(std::string message) const;

  // Reads one whole value at the next non-blank byte. `depth` counts the
  // arrays and objects already open around it.
  std::expected<Value, ParseError> read_value(int depth);

  // Opening an array or object at `depth` open ones: fails with "recursion
  // limit exceeded" (at the bracket, not taken) when one more is too many.
  std::expected<void, ParseError> check_depth(int depth) const;

  // Inside an object whose `{` was taken: the next member's key, or nothing
  // at the closing `}` (which is left untaken). `first` is true before the
  // first member and is updated.
  std::expected<std::optional<std::string>, ParseError> next_key(bool& first);
  // The `:` between a key and its value.
  std::expected<void, ParseError> read_colon();
  // After the closing bracket was peeked: takes it.
  void take_close() noexcept { take(); }

  // At the end of the value: only blanks may follow ("trailing characters").
  std::expected<void, ParseError> expect_end();

  // A string whose opening quote was taken; takes the closing quote.
  std::expected<std::string, ParseError> read_string_body();

 private:
  ParseError error_at(std::size_t index, std::string message) const;
  std::expected<Value, ParseError> read_array(int depth);
  std::expected<Value, ParseError> read_object(int depth);
  std::expected<Value, ParseError> read_number();
  std::expected<void, ParseError> read_ident(std::string_view rest);
  std::expected<void, ParseError> read_escape(std::string& out);
  std::expected<void, ParseError> read_unicode_escape(std::string& out);
  std::expected<unsigned, ParseError> read_hex4();

  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace ruvane::json
