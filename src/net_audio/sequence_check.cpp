/*
 * Judges each audio packet's sequence number against the expected one, using wraparound
 * arithmetic. A packet far behind is held as a possible restart, and is followed only if the very
 * next number confirms it.
 */
#include "net_audio/sequence_check.hpp"

namespace ruvane::net_audio {

SequenceVerdict SequenceCheck::check(std::uint32_t sequence) noexcept {
  // The held follower is taken and cleared on every call, so only the packet right after the
  // far-behind one can confirm the restart.
  const std::optional<std::uint32_t> follower = restart_follower_;
  restart_follower_.reset();

  if (!expected_) {
    expected_ = sequence + 1;
    return {.accepted = true};
  }
  if (follower && sequence == *follower) {
    expected_ = sequence + 1;
    return {.accepted = true, .restarted = true};
  }

  // The distance modulo 2^32, read as a signed 32-bit number.
  const auto d = static_cast<std::int32_t>(sequence - *expected_);
  if (d < 0) {
    if (d < -restart_distance) restart_follower_ = sequence + 1;
    return {.accepted = false};
  }
  expected_ = sequence + 1;
  return {.accepted = true, .gaps = static_cast<std::uint32_t>(d)};
}

}  // namespace ruvane::net_audio
