#pragma once
// Marking the sender's traffic as voice, set up once per destination.

#include <optional>

#include "net_audio/socket_address.hpp"
#include "net_audio/udp_socket.hpp"

namespace ruvane::net_audio {

// The destination the flow was last set up for (whether or not that
// worked) and whether the socket currently carries the voice marking.
struct VoiceQosFlow {
  std::optional<SocketAddressV4> destination;
  bool marked = false;
};

// Sets up the voice flow for `destination`, or keeps it when the
// destination is unchanged (then it costs one comparison). A destination
// whose set-up failed is not tried again until the destination changes.
// Logs "Voice QoS enabled" or the warning "Could not enable voice QoS".
// Sender thread only; not real-time safe.
void enable_voice_qos(VoiceQosFlow& flow, const UdpSocket& socket, const SocketAddressV4& destination);

// Releases the flow when the sender ends. Sender thread only.
void close_voice_qos(VoiceQosFlow& flow) noexcept;

}  // namespace ruvane::net_audio
