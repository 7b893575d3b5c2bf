#pragma once
// The peer session: the commands that open, aim and close it, and the
// engine operations under them. A session is one UDP socket bound to
// 0.0.0.0 through which the sender and receiver threads stream to and from
// one bandmate's IPv4 address.
//
// All of these run on the command thread, one at a time, and block it while
// they work (a hole punch takes about 600 ms, STUN discovery up to about
// 6 s, disconnect_peer until both threads have ended). Not real-time safe.
//
// When a session's threads end they hand the capture ring's consumer and
// the playback ring's producer back to the engine's slots, unless those
// slots hold other ring ends by then; so a later session on the same audio
// streams with the same rings.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/stun_result.hpp"
#include "net_audio/socket_address.hpp"
#include "net_audio/udp_socket.hpp"
#include "stun/stun_settings.hpp"

namespace ruvane::net_audio {

// Binds `listen_port` and streams to `peer_ip`; with a session running,
// aims it at `peer_ip` instead (same socket and port, no punch).
std::expected<void, std::string> connect_peer(audio_engine::AudioEngineState& engine, std::string_view peer_ip,
                                              std::uint16_t listen_port);

// Ends any session, reserves a socket on a free port, learns its public
// endpoint and the NAT type on that socket, and holds it as the automatic
// connection socket.
std::expected<audio_engine::StunResult, std::string> prepare_auto_connect(audio_engine::AudioEngineState& engine,
                                                                         const stun::StunSettings& settings);

// Punches a hole to `peer_endpoint` and streams to it: on the automatic
// socket the first time, from the running session's socket after that.
std::expected<void, std::string> connect_discovered_peer(audio_engine::AudioEngineState& engine,
                                                         std::string_view peer_endpoint);

// Ends the session and releases both sockets; leaves the statistics. Never
// fails.
void disconnect_peer(audio_engine::AudioEngineState& engine);

// The part of disconnect_peer that ends a running session: drops its socket
// and peer cell, clears its run flag and joins both threads, which hand the
// ring ends back. Leaves the automatic socket and the latency-test flags.
// start_audio calls it for a session still open from the previous audio
// run, before it stores the new rings' ends.
void end_peer_session(audio_engine::AudioEngineState& engine);

// Starts the two threads on `socket` towards `address`. Takes the socket: on
// success it belongs to the session, on failure it is closed.
std::expected<void, std::string> start_streaming(audio_engine::AudioEngineState& engine, UdpSocket socket,
                                                 const SocketAddressV4& address);

// Aims a running session at `address`: true when there was a session.
bool retarget_peer(audio_engine::AudioEngineState& engine, const SocketAddressV4& address);

// Sends the hole-punch datagram 12 times, 50 ms apart (a sleep after each).
std::expected<void, std::string> punch_hole(const UdpSocket& socket, const SocketAddressV4& address);

std::string socket_not_prepared_error();

}  // namespace ruvane::net_audio
