/*
 * Turns a POST /invoke body into a command call. It parses the body as JSON, takes "cmd" as the
 * command name, writes "args" back out as compact JSON (or uses "{}" when it is absent), then
 * submits both to the command thread and waits for the reply. A body that cannot be used gets
 * status 400, while a command that fails still gets 200 with an error object.
 */
#include "invoke_endpoint.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ruvane::test_host {

namespace {

// Writes a parsed value back as compact JSON; numbers keep their source text.
void write_value(json::Writer& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null:
      out.null();
      break;
    case json::Kind::boolean:
      out.boolean(*value.as_bool());
      break;
    case json::Kind::number:
      out.raw(value.as_number()->text());
      break;
    case json::Kind::string:
      out.string(*value.as_string());
      break;
    case json::Kind::array:
      out.begin_array();
      for (const auto& element : *value.as_array()) write_value(out, element);
      out.end_array();
      break;
    case json::Kind::object:
      out.begin_object();
      for (const auto& member : *value.as_object()) {
        out.key(member.key);
        write_value(out, member.value);
      }
      out.end_object();
      break;
  }
}

HttpResponse error_response(unsigned status, const std::string& text) {
  return {status, "application/json", "{\"error\":" + json::quote(text) + "}"};
}

}  // namespace

HttpResponse handle_invoke(CommandThread& commands, const HttpRequest& request) {
  const auto body = json::parse(request.body);
  if (!body) return error_response(400, "bad request body: " + body.error().to_string());
  const json::Value* name = body->find("cmd");
  if (name == nullptr || !name->is_string()) {
    return error_response(400, "bad request body: \"cmd\" must be a string");
  }
  // "args" may be any JSON kind; only its presence is checked, so an array or number is passed on
  // as written.
  std::string arguments = "{}";
  if (const json::Value* args = body->find("args")) {
    json::Writer out;
    write_value(out, *args);
    arguments = out.take();
  }

  // The get() call blocks this connection thread until the command thread answers.
  const app::Reply reply = commands.submit(*name->as_string(), std::move(arguments)).get();
  // The reply body is placed unchanged, so it must already be valid JSON for the response to be
  // valid JSON.
  if (reply.ok) return {200, "application/json", "{\"ok\":" + reply.body + "}"};
  return error_response(200, reply.body);
}

}  // namespace ruvane::test_host
