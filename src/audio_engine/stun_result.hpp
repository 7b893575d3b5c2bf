#pragma once
// StunResult: the reply of `prepare_auto_connect` and of `test_network`,
// and its JSON form (one writer for both).

#include <cstdint>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace ruvane::audio_engine {

struct StunResult {
  std::string public_ip;              // mapped address from the first server, dotted
  std::uint16_t public_port = 0;      // mapped port from the first server
  std::string local_ip;               // source address towards the first server
  std::vector<std::string> local_ips; // the machine's IPv4 addresses, local_ip among them
  std::uint16_t local_port = 0;       // local port of the queried socket
  std::string nat_type;               // "full_cone", "restricted", "symmetric" or "unknown"
  std::string server_used;            // host:port text of the first server

  friend bool operator==(const StunResult&, const StunResult&) = default;
};

void write_json(json::Writer& out, const StunResult& result);
std::string to_json(const StunResult& result);

}  // namespace ruvane::audio_engine
