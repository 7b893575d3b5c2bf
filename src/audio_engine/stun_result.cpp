/*
 * Turns a StunResult into one JSON object; write_json writes its seven fields in a fixed order
 * into the caller's writer, and to_json runs it on a new writer and returns the text.
 */
#include "audio_engine/stun_result.hpp"

namespace ruvane::audio_engine {

void write_json(json::Writer& out, const StunResult& r) {
  out.begin_object();
  out.key("public_ip").string(r.public_ip);
  out.key("public_port").unsigned_integer(r.public_port);
  out.key("local_ip").string(r.local_ip);
  // An empty local_ips vector still gives an empty array here, never a missing key.
  out.key("local_ips").begin_array();
  for (const auto& ip : r.local_ips) out.string(ip);
  out.end_array();
  out.key("local_port").unsigned_integer(r.local_port);
  out.key("nat_type").string(r.nat_type);
  out.key("server_used").string(r.server_used);
  out.end_object();
}

std::string to_json(const StunResult& result) {
  json::Writer out;
  write_json(out, result);
  return out.take();
}

}  // namespace ruvane::audio_engine
