/*
 * Lists the server's physical audio ports in one direction and connects our ports to them index by
 * index, returning only the connections the server accepted.
 */
#include "platform/jack/default_connections.hpp"

namespace ruvane::platform {

std::vector<std::string> physical_ports(jack_client_t* client, bool capture) {
  // A capture device port is an output on the server's graph (we read from it), so capture selects
  // JackPortIsOutput.
  const unsigned long flags = JackPortIsPhysical | (capture ? JackPortIsOutput : JackPortIsInput);
  const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
  std::vector<std::string> out;
  if (names == nullptr) return out;
  for (const char** name = names; *name != nullptr; ++name) out.emplace_back(*name);
  jack_free(static_cast<void*>(names));
  return out;
}

std::vector<DefaultConnection> connect_by_index(jack_client_t* client, const std::vector<jack_port_t*>& ours,
                                                const std::vector<std::string>& physical, bool input) {
  std::vector<DefaultConnection> made;
  // Stops at the shorter list: with three ports of ours and two physical ports, the third stays
  // unconnected.
  for (std::size_t i = 0; i < ours.size() && i < physical.size(); ++i) {
    const char* own = jack_port_name(ours[i]);
    // jack_connect takes source then destination, so for input the device port comes first.
    const int status = input ? jack_connect(client, physical[i].c_str(), own)
                             : jack_connect(client, own, physical[i].c_str());
    if (status == 0) made.push_back({ours[i], physical[i], input});
  }
  return made;
}

}  // namespace ruvane::platform
