#include "net_audio/voice_qos.hpp"

#include "log/log.hpp"

namespace ruvane::net_audio {

void enable_voice_qos(VoiceQosFlow& flow, const UdpSocket& socket, const SocketAddressV4& destination) {
  if (flow.destination == destination) return;
  // The marking belongs to the socket, not to a destination, so there is no
  // per-destination handle to release: a new destination only repeats it.
  close_voice_qos(flow);
  flow.destination = destination;

  if (auto marked = socket.mark_as_voice(); !marked) {
    log::warn(log::targets::voice_qos, "Could not enable voice QoS",
              {{"destination", destination.to_string()}, {"error", marked.error().to_string()}});
    return;
  }
  flow.marked = true;
  log::info(log::targets::voice_qos, "Voice QoS enabled", {{"destination", destination.to_string()}});
}

void close_voice_qos(VoiceQosFlow& flow) noexcept { flow.marked = false; }

}  // namespace ruvane::net_audio
