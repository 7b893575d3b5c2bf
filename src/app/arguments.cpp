/*
 * Reads typed values from a parsed JSON object. Each typed reader goes through required, which
 * takes the last value for the key, then checks the JSON type. Failures are built by invalid,
 * which names the key and the command.
 */
#include "app/arguments.hpp"

#include <fmt/format.h>

namespace ruvane::app {

namespace {

std::shared_ptr<const json::Value> parse_object(std::string_view text) {
  auto parsed = json::parse(text);
  // A parse failure and a valid non-object such as an array or number both become an empty object,
  // so every later lookup simply finds nothing.
  if (!parsed || !parsed->is_object()) return std::make_shared<const json::Value>(json::Object{});
  return std::make_shared<const json::Value>(std::move(*parsed));
}

}  // namespace

Arguments::Arguments(std::string command, std::string_view arguments_json)
    : command_(std::move(command)), object_(parse_object(arguments_json)) {}

// A key given twice counts with its last value, as a map built from the
// object would keep it.
const json::Value* Arguments::find(std::string_view key) const { return object_->find_last(key); }

std::string Arguments::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::expected<const json::Value*, std::string> Arguments::required(std::string_view key) const {
  if (const json::Value* value = find(key)) return value;
  // For set_volume without "volume" this gives "invalid args `volume` for command `set_volume`:
  // command set_volume missing required key volume".
  return std::unexpected(
      invalid(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (const std::string* s = (*value)->as_string()) return *s;
  return std::unexpected(invalid(key, json::invalid_type(**value, "a string")));
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (const auto b = (*value)->as_bool()) return *b;
  return std::unexpected(invalid(key, json::invalid_type(**value, "a boolean")));
}

std::expected<float, std::string> Arguments::number_f32(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (const json::Number* n = (*value)->as_number()) return n->as_f32();
  return std::unexpected(invalid(key, json::invalid_type(**value, "f32")));
}

std::expected<std::uint16_t, std::string> Arguments::port(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  const json::Number* n = (*value)->as_number();
  // A fraction, an exponent, -0 or an integer beyond 64 bits reads as a
  // floating-point value: the wrong type, not a wrong value.
  if (n == nullptr || n->number_class() == json::Number::Class::floating) {
    return std::unexpected(invalid(key, json::invalid_type(**value, "u16")));
  }
  // An integer number that as_u64 cannot return, or one above 65535 such as 70000, is the right
  // type with a wrong value, so it is reported with invalid_value rather than invalid_type.
  const auto integer = n->as_u64();
  if (!integer || *integer > 65535) {
    return std::unexpected(invalid(key, json::invalid_value(**value, "u16")));
  }
  return static_cast<std::uint16_t>(*integer);
}

std::expected<std::vector<std::string>, std::string> Arguments::text_list(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  const json::Array* array = (*value)->as_array();
  if (array == nullptr) return std::unexpected(invalid(key, json::invalid_type(**value, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const json::Value& element : *array) {
    const std::string* s = element.as_string();
    // The first non-string element rejects the whole list, and the message names that element's
    // type, not the array's.
    if (s == nullptr) return std::unexpected(invalid(key, json::invalid_type(element, "a string")));
    texts.push_back(*s);
  }
  return texts;
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_text(
    std::string_view key) const {
  const json::Value* value = find(key);
  // Unlike the other readers this skips required, so a missing key and an explicit null both give
  // an empty optional instead of an error.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (const std::string* s = value->as_string()) return *s;
  return std::unexpected(invalid(key, json::invalid_type(*value, "a string")));
}

}  // namespace ruvane::app
