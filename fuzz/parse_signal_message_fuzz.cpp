// libFuzzer target: parse_signal_message on arbitrary frame texts. A text
// that reads as a message must be written back and read again to the same
// message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signaling/signal_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = ruvane::signaling::parse_signal_message(text);
  if (!message) return 0;
  const std::string written = ruvane::signaling::write_signal_message(*message);
  const auto again = ruvane::signaling::parse_signal_message(written);
  if (!again || !(*again == *message) || ruvane::signaling::write_signal_message(*again) != written) {
    __builtin_trap();
  }
  return 0;
}
