// Reading a frame text into a SignalMessage.
//
// The object is read whole first, in key order, with "type" taken out as the
// tag wherever it stands; errors met while doing so (syntax, the value not
// being an object, a bad, unknown, duplicate or missing "type") carry the
// position where reading stopped. The variant's fields are then read from
// the kept members; their errors carry no position.
#include <array>
#include <functional>
#include <initializer_list>
#include <utility>

#include "json/cursor.hpp"
#include "json/reader.hpp"
#include "signaling/signal_message.hpp"

namespace ruvane::signaling {
namespace {

using FieldError = std::optional<std::string>;

constexpr std::string_view enum_expectation = "internally tagged enum SignalMessage";
constexpr std::string_view tag_expectation = "variant identifier";

// The pieces one after the other (string concatenation with operator+ trips
// a false -Wrestrict warning of g++ 12).
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

std::string unknown_variant(std::string_view name) {
  std::string text = join({"unknown variant `", name, "`, expected one of "});
  bool first = true;
  for (std::string_view variant : signal_message_names) {
    if (!first) text.append(", ");
    first = false;
    text.append(join({"`", variant, "`"}));
  }
  return text;
}

// --- field values --------------------------------------------------------

FieldError read_text(const json::Value& value, std::string& out) {
  const std::string* text = value.as_string();
  if (text == nullptr) return json::invalid_type(value, "a string");
  out = *text;
  return std::nullopt;
}

FieldError read_u64(const json::Value& value, std::uint64_t& out) {
  const json::Number* number = value.as_number();
  if (number == nullptr) return json::invalid_type(value, "u64");
  switch (number->number_class()) {
    case json::Number::Class::unsigned_integer:
      out = *number->as_u64();
      return std::nullopt;
    case json::Number::Class::negative_integer:
      return json::invalid_value(value, "u64");
    case json::Number::Class::floating:
      break;
  }
  return json::invalid_type(value, "u64");
}

FieldError read_address(const json::Value& value, SocketAddress& out) {
  const std::string* text = value.as_string();
  if (text == nullptr) return json::invalid_type(value, "socket address");
  auto address = net_text::parse_socket_address(*text);
  if (!address) return std::move(address.error());
  out = *address;
  return std::nullopt;
}

FieldError read_optional_address(const json::Value& value, std::optional<SocketAddress>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  SocketAddress address;
  if (auto error = read_address(value, address)) return error;
  out = address;
  return std::nullopt;
}

// --- records ---------------------------------------------------------------

// One field of a record: its key, whether it may be missing, and how its
// value is read into the record being built.
struct FieldSpec {
  std::string_view key;
  std::function<FieldError(const json::Value&)> read;
  bool optional = false;
};

// Reads the members of an object into a record, by the rules of a typed
// reader: members in source order, keys the record does not have ignored,
// a known key twice an error, a required key missing an error (reported in
// declaration order).
template <std::size_t N>
FieldError read_record(const json::Object& members, const std::array<FieldSpec, N>& fields) {
  std::array<bool, N> seen{};
  for (const json::Member& member : members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != member.key) continue;
      if (seen[i]) return join({"duplicate field `", fields[i].key, "`"});
      seen[i] = true;
      if (auto error = fields[i].read(member.value)) return error;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && !fields[i].optional) return join({"missing field `", fields[i].key, "`"});
  }
  return std::nullopt;
}

FieldError read_peer_info(const json::Value& value, PeerInfo& out) {
  const json::Object* members = value.as_object();
  if (members == nullptr) return json::invalid_type(value, "struct PeerInfo");
  return read_record(*members, std::array{
                                   FieldSpec{"peer_id", [&](const json::Value& v) { return read_u64(v, out.peer_id); }},
                                   FieldSpec{"display_name",
                                             [&](const json::Value& v) { return read_text(v, out.display_name); }},
                                   FieldSpec{"endpoint",
                                             [&](const json::Value& v) { return read_optional_address(v, out.endpoint); },
                                             true},
                               });
}

FieldError read_peer_list(const json::Value& value, std::vector<PeerInfo>& out) {
  const json::Array* elements = value.as_array();
  if (elements == nullptr) return json::invalid_type(value, "a sequence");
  out.clear();
  out.reserve(elements->size());
  for (const json::Value& element : *elements) {
    PeerInfo info;
    if (auto error = read_peer_info(element, info)) return error;
    out.push_back(std::move(info));
  }
  return std::nullopt;
}

// --- variants --------------------------------------------------------------

FieldSpec text_field(std::string_view key, std::string& out) {
  return {key, [&out](const json::Value& v) { return read_text(v, out); }};
}
FieldSpec u64_field(std::string_view key, std::uint64_t& out) {
  return {key, [&out](const json::Value& v) { return read_u64(v, out); }};
}
FieldSpec address_field(std::string_view key, SocketAddress& out) {
  return {key, [&out](const json::Value& v) { return read_address(v, out); }};
}
FieldSpec peers_field(std::string_view key, std::vector<PeerInfo>& out) {
  return {key, [&out](const json::Value& v) { return read_peer_list(v, out); }};
}

template <typename Variant, typename MakeFields>
std::expected<SignalMessage, std::string> read_variant(const json::Object& members, MakeFields make_fields) {
  Variant variant{};
  if (auto error = read_record(members, make_fields(variant))) return std::unexpected(std::move(*error));
  return SignalMessage(std::move(variant));
}

std::expected<SignalMessage, std::string> read_fields(std::size_t tag, const json::Object& members) {
  switch (tag) {
    case 0:
      return read_variant<JoinSession>(members, [](JoinSession& m) {
        return std::array{text_field("band_id", m.band_id), text_field("member_id", m.member_id),
                          text_field("display_name", m.display_name)};
      });
    case 1:
      return read_variant<SessionJoined>(members, [](SessionJoined& m) {
        return std::array{u64_field("peer_id", m.peer_id), peers_field("members", m.members)};
      });
    case 2:
      return read_variant<CreateBand>(members, [](CreateBand& m) {
        return std::array{text_field("name", m.name), text_field("display_name", m.display_name)};
      });
    case 3:
      return read_variant<BandCreated>(members, [](BandCreated& m) {
        return std::array{text_field("band_id", m.band_id), text_field("invite_code", m.invite_code)};
      });
    case 4:
      return read_variant<JoinBand>(members, [](JoinBand& m) {
        return std::array{text_field("invite_code", m.invite_code), text_field("display_name", m.display_name)};
      });
    case 5:
      return read_variant<JoinedBand>(members, [](JoinedBand& m) {
        return std::array{text_field("band_id", m.band_id), u64_field("peer_id", m.peer_id),
                          peers_field("members", m.members)};
      });
    case 6:
      return read_variant<PeerJoined>(members, [](PeerJoined& m) {
        return std::array{u64_field("peer_id", m.peer_id), text_field("display_name", m.display_name)};
      });
    case 7:
      return read_variant<PeerLeft>(members, [](PeerLeft& m) { return std::array{u64_field("peer_id", m.peer_id)}; });
    case 8:
      return read_variant<Offer>(members, [](Offer& m) {
        return std::array{u64_field("peer_id", m.peer_id), address_field("endpoint", m.endpoint)};
      });
    case 9:
      return read_variant<PeerEndpoint>(members, [](PeerEndpoint& m) {
        return std::array{u64_field("peer_id", m.peer_id), address_field("endpoint", m.endpoint)};
      });
    case 10: return StartJam{};
    case 11:
      return read_variant<JamStarted>(members, [](JamStarted& m) { return std::array{peers_field("peers", m.peers)}; });
    case 12: return StopJam{};
    case 13: return JamStopped{};
    default:
      return read_variant<Error>(members, [](Error& m) { return std::array{text_field("message", m.message)}; });
  }
}

// --- the object ------------------------------------------------------------

struct TaggedObject {
  std::size_t tag = 0;
  json::Object members;
};

std::unexpected<json::ParseError> fail(json::ParseError error) { return std::unexpected(std::move(error)); }

// After an error found inside the object that carries no position yet, the
// reader still closes the object where it can: it skips blanks and takes a
// closing brace; the error then gets the position where it stopped.
json::ParseError close_and_place(json::Cursor& cursor, std::string message) {
  if (cursor.peek_after_blanks() == '}') cursor.take_close();
  return cursor.error_here(std::move(message));
}

// The value of "type": a JSON string naming a variant.
std::expected<std::size_t, json::ParseError> read_tag(json::Cursor& cursor) {
  const auto next = cursor.peek_after_blanks();
  if (!next) return fail(cursor.error_at_peek("EOF while parsing a value"));
  switch (*next) {
    case '"': {
      cursor.take();
      auto name = cursor.read_string_body();
      if (!name) return fail(name.error());
      for (std::size_t i = 0; i < std::size(signal_message_names); ++i) {
        if (signal_message_names[i] == *name) return i;
      }
      return fail(cursor.error_here(unknown_variant(*name)));
    }
    case '[':
      return fail(cursor.error_here(json::invalid_type(json::Value(json::Array{}), tag_expectation)));
    case '{':
      return fail(cursor.error_here(json::invalid_type(json::Value(json::Object{}), tag_expectation)));
    case 'n':
    case 't':
    case 'f':
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto scalar = cursor.read_value(1);
      if (!scalar) return fail(scalar.error());
      return fail(cursor.error_here(json::invalid_type(*scalar, tag_expectation)));
    }
    default:
      return fail(cursor.error_at_peek("expected value"));
  }
}

// The whole object, with the tag taken out, the other members kept in order.
std::expected<TaggedObject, json::ParseError> read_tagged_object(json::Cursor& cursor) {
  const auto next = cursor.peek_after_blanks();
  if (!next) return fail(cursor.error_at_peek("EOF while parsing a value"));
  if (*next == '[') {
    // A message is always an object; an array is not read by position.
    cursor.take();
    return fail(cursor.error_here(json::invalid_type(json::Value(json::Array{}), enum_expectation)));
  }
  if (*next != '{') {
    auto value = cursor.read_value(0);
    if (!value) return fail(value.error());
    return fail(cursor.error_here(json::invalid_type(*value, enum_expectation)));
  }
  if (auto ok = cursor.check_depth(0); !ok) return fail(ok.error());
  cursor.take();

  TaggedObject object;
  bool have_tag = false;
  bool first = true;
  for (;;) {
    auto key = cursor.next_key(first);
    if (!key) return fail(key.error());
    if (!*key) break;
    if (**key == "type") {
      if (have_tag) return fail(close_and_place(cursor, "duplicate field `type`"));
      if (auto ok = cursor.read_colon(); !ok) return fail(ok.error());
      auto tag = read_tag(cursor);
      if (!tag) return fail(tag.error());
      object.tag = *tag;
      have_tag = true;
      continue;
    }
    if (auto ok = cursor.read_colon(); !ok) return fail(ok.error());
    auto value = cursor.read_value(1);
    if (!value) return fail(value.error());
    object.members.push_back(json::Member{std::move(**key), std::move(*value)});
  }
  if (!have_tag) return fail(close_and_place(cursor, "missing field `type`"));
  cursor.take_close();
  return object;
}

}  // namespace

std::expected<SignalMessage, std::string> parse_signal_message(std::string_view text) {
  json::Cursor cursor(text);
  auto object = read_tagged_object(cursor);
  if (!object) return std::unexpected(object.error().to_string());
  auto message = read_fields(object->tag, object->members);
  if (!message) return message;
  if (auto end = cursor.expect_end(); !end) return std::unexpected(end.error().to_string());
  return message;
}

}  // namespace ruvane::signaling
