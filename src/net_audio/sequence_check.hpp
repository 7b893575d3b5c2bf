#pragma once
// The order check of one peer stream's audio packets, as the receiver thread
// runs it: gaps are counted, packets behind the expected number are late
// and discarded, and a bandmate who starts its stream afresh on the same
// address (its numbers begin again at 0) is followed at once.
//
// A packet more than `restart_distance` behind the expected number is held
// as a probable restart (it is still discarded as late). If the very next
// packet carries the number right after it, the stream has restarted: the
// check begins afresh from that packet, which is accepted without a gap.
// This also recovers from a single stray packet far ahead of the stream:
// it is accepted (with its gap), and the real stream, now far behind,
// restarts the check two packets later.

#include <cstdint>
#include <optional>

namespace ruvane::net_audio {

struct SequenceVerdict {
  bool accepted = false;       // false: late, discard the packet
  std::uint32_t gaps = 0;      // packets skipped before an accepted one
  bool restarted = false;      // accepted as the start of a new stream
};

// Used by one thread at a time (the receiver thread); pure, real-time safe.
class SequenceCheck {
 public:
  static constexpr std::int64_t restart_distance = 100;

  // Forgets the expected number: the next packet is accepted as it comes.
  void reset() noexcept {
    expected_.reset();
    restart_follower_.reset();
  }

  // Judges the packet numbered `sequence` and moves the expected number on
  // past an accepted one.
  SequenceVerdict check(std::uint32_t sequence) noexcept;

  std::optional<std::uint32_t> expected() const noexcept { return expected_; }

 private:
  std::optional<std::uint32_t> expected_;
  // The number that confirms a held probable restart when it comes next.
  std::optional<std::uint32_t> restart_follower_;
};

}  // namespace ruvane::net_audio
