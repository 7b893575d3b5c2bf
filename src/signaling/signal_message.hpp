#pragma once
// The messages between the signaling client and the signaling server: one
// `SignalMessage` per WebSocket text frame, written as one compact JSON
// object whose key "type" names the variant, followed by the variant's
// fields in declaration order.
//
//   {"type":"Offer","peer_id":0,"endpoint":"10.0.0.5:40000"}
//
// Pure values and functions; any thread; not real-time safe (they allocate).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/writer.hpp"
#include "net_text/socket_address.hpp"

namespace ruvane::signaling {

using net_text::SocketAddress;

// A member of a session as the server reports it.
struct PeerInfo {
  std::uint64_t peer_id = 0;
  std::string display_name;
  std::optional<SocketAddress> endpoint;  // absent: key missing or null

  friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

// The 15 variants, in declaration order. The client sends JoinSession and
// Offer; it acts on SessionJoined, PeerJoined, PeerLeft, PeerEndpoint and
// Error; the others are read, checked and dropped.
struct JoinSession {
  std::string band_id;
  std::string member_id;
  std::string display_name;
  friend bool operator==(const JoinSession&, const JoinSession&) = default;
};
struct SessionJoined {
  std::uint64_t peer_id = 0;  // this client's own id
  std::vector<PeerInfo> members;
  friend bool operator==(const SessionJoined&, const SessionJoined&) = default;
};
struct CreateBand {
  std::string name;
  std::string display_name;
  friend bool operator==(const CreateBand&, const CreateBand&) = default;
};
struct BandCreated {
  std::string band_id;
  std::string invite_code;
  friend bool operator==(const BandCreated&, const BandCreated&) = default;
};
struct JoinBand {
  std::string invite_code;
  std::string display_name;
  friend bool operator==(const JoinBand&, const JoinBand&) = default;
};
struct JoinedBand {
  std::string band_id;
  std::uint64_t peer_id = 0;
  std::vector<PeerInfo> members;
  friend bool operator==(const JoinedBand&, const JoinedBand&) = default;
};
struct PeerJoined {
  std::uint64_t peer_id = 0;
  std::string display_name;
  friend bool operator==(const PeerJoined&, const PeerJoined&) = default;
};
struct PeerLeft {
  std::uint64_t peer_id = 0;
  friend bool operator==(const PeerLeft&, const PeerLeft&) = default;
};
struct Offer {
  std::uint64_t peer_id = 0;
  SocketAddress endpoint;
  friend bool operator==(const Offer&, const Offer&) = default;
};
struct PeerEndpoint {
  std::uint64_t peer_id = 0;
  SocketAddress endpoint;
  friend bool operator==(const PeerEndpoint&, const PeerEndpoint&) = default;
};
struct StartJam {
  friend bool operator==(const StartJam&, const StartJam&) = default;
};
struct JamStarted {
  std::vector<PeerInfo> peers;
  friend bool operator==(const JamStarted&, const JamStarted&) = default;
};
struct StopJam {
  friend bool operator==(const StopJam&, const StopJam&) = default;
};
struct JamStopped {
  friend bool operator==(const JamStopped&, const JamStopped&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

using SignalMessage =
    std::variant<JoinSession, SessionJoined, CreateBand, BandCreated, JoinBand, JoinedBand, PeerJoined,
                 PeerLeft, Offer, PeerEndpoint, StartJam, JamStarted, StopJam, JamStopped, Error>;

// The variant names, in declaration order; the value of "type".
inline constexpr std::string_view signal_message_names[] = {
    "JoinSession", "SessionJoined", "CreateBand", "BandCreated", "JoinBand",
    "JoinedBand",  "PeerJoined",    "PeerLeft",   "Offer",       "PeerEndpoint",
    "StartJam",    "JamStarted",    "StopJam",    "JamStopped",  "Error"};

std::string_view variant_name(const SignalMessage& message) noexcept;

// The frame text of a message. Cannot fail.
std::string write_signal_message(const SignalMessage& message);

// A PeerInfo as its own compact object, all three keys, endpoint null when
// absent. Shared with the session view's reply.
void write_peer_info(json::Writer& out, const PeerInfo& info);

// Reads one frame text. On failure, the text of the first problem met:
// syntax errors and errors about the object and its "type" end in
// " at line {} column {}"; errors about the variant's fields carry no
// position. Pure; keeps nothing between calls.
std::expected<SignalMessage, std::string> parse_signal_message(std::string_view text);

}  // namespace ruvane::signaling
