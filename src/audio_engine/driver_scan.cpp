/*
 * Runs the scan on a helper thread and joins it at once; the result comes back through a shared
 * optional, which stays empty when the scan throws.
 */
#include "audio_engine/driver_scan.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "direct_asio/full_duplex.hpp"

namespace ruvane::audio_engine {

std::expected<std::vector<std::string>, std::string> list_asio_drivers(
    const direct_asio::MakeAsioHost& make_host) {
  std::optional<std::vector<std::string>> names;
  try {
    std::thread scan([&] {
      try {
        names = direct_asio::asio_scan_thread_main(make_host);
      } catch (...) {
        names.reset();
      }
    });
    scan.join();
  } catch (const std::system_error& error) {
    // No thread for the scan: the program cannot go on.
    std::fprintf(stderr, "failed to spawn the ASIO driver scan thread: %s\n", error.what());
    std::fflush(stderr);
    // Stderr is flushed first because _Exit ends the process without flushing streams or running
    // destructors, and exit code 101 marks this failure.
    std::_Exit(101);
  }
  if (!names) return std::unexpected("ASIO driver scan panicked");
  return std::move(*names);
}

}  // namespace ruvane::audio_engine
