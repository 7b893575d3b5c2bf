/*
 * Runs the start-up server choice. When the choice is PipeWire but jackd2's libjack is loaded, it
 * re-executes the program through /proc/self/exe with PipeWire's JACK folder put first in
 * LD_LIBRARY_PATH. A mark set before the exec tells the restarted run to skip the choice and only
 * log which libjack it actually got, so a failed library swap cannot restart again. If the exec
 * fails, the environment is restored and start-up goes on with the current library.
 */
#include "platform/jack/server_start.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/jack/jack_host.hpp"
#include "platform/jack/pipewire_period.hpp"
#include "platform/jack/server_choice.hpp"
#include "platform/jack/server_presence.hpp"

namespace ruvane::platform {
namespace {

using log::targets::direct_asio;

// PipeWire's JACK library folder, found when the program was configured.
constexpr const char* pipewire_jack_dir = RUVANE_PIPEWIRE_JACK_DIR;
// Set in the restarted program's environment; removed by it at once.
constexpr const char* restart_mark = "RUVANE_STARTED_AGAIN_FOR_PIPEWIRE";

// The file of the libjack this process has loaded.
std::string loaded_jack_library() {
  // Asks the dynamic linker which loaded object provides jack_client_open, which names the libjack
  // in use.
  void* symbol = ::dlsym(RTLD_DEFAULT, "jack_client_open");
  Dl_info info{};
  if (symbol == nullptr || ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "unknown";
  return info.dli_fname;
}

// The arguments this process was started with.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  // cmdline holds each argument followed by a NUL. For example, "app\0-v\0" gives "app" and "-v".
  // A last argument without a NUL is still taken whole, because substr with npos minus at takes
  // the rest.
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    arguments.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return arguments;
}

// Replaces the process image with the same program, PipeWire's JACK
// library in front. Returns only when that failed, with the reason; the
// environment is then as it was.
std::string start_again_with_pipewire_jack() {
  const std::string library = fmt::format("{}/libjack.so.0", pipewire_jack_dir);
  if (::access(library.c_str(), R_OK) != 0) {
    return fmt::format(
        "PipeWire's JACK library is not installed (Debian package pipewire-jack): no libjack.so.0 in '{}'",
        pipewire_jack_dir);
  }
  const auto arguments = own_arguments();
  if (arguments.empty()) return "cannot read the program's arguments from /proc/self/cmdline";
  std::vector<char*> argv;
  // argv points into arguments, which stays alive until execv. The const_cast only matches execv's
  // signature.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const char* before = std::getenv("LD_LIBRARY_PATH");
  // The prior value is kept, including the difference between unset and empty, so a failed exec
  // can put LD_LIBRARY_PATH back exactly.
  const std::optional<std::string> library_path_before =
      before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  // An empty entry would be the current folder: none is added.
  const std::string library_path = (before != nullptr && before[0] != '\0')
                                       ? fmt::format("{}:{}", pipewire_jack_dir, before)
                                       : std::string(pipewire_jack_dir);
  ::setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
  ::setenv(restart_mark, "1", 1);
  log::info(direct_asio, "Starting again with PipeWire's JACK library in front",
            {{"library_dir", pipewire_jack_dir}});
  // Output is flushed because execv replaces the process image, and with it any unwritten stdio
  // buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv.data());

  // errno is saved before unsetenv and setenv, which may change it.
  const int error = errno;
  ::unsetenv(restart_mark);
  if (library_path_before) {
    ::setenv("LD_LIBRARY_PATH", library_path_before->c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
  return fmt::format("cannot start the program again: {}", std::strerror(error));
}

}  // namespace

void choose_jack_server_at_start() {
  // Only a run started by the exec below carries the mark. Removing it means programs this run
  // starts do not inherit it.
  if (std::getenv(restart_mark) != nullptr) {
    ::unsetenv(restart_mark);
    if (jack_is_pipewire()) {
      log::info(direct_asio, "Started again with PipeWire's JACK library",
                {{"library", loaded_jack_library()}});
    } else {
      log::warn(direct_asio, "PipeWire's JACK library did not load; going on with the JACK library there is",
                {{"library_dir", pipewire_jack_dir}, {"library", loaded_jack_library()}});
    }
    return;
  }

  const auto server = jack_server_name();
  const JackServerFacts facts{jack_is_pipewire(), jackd_presence(server), pipewire_presence(server)};
  const auto choice = choose_jack_server(facts);
  log::info(direct_asio, "JACK server chosen",
            {{"server", jack_server_kind_name(choice.server)},
             {"reason", choice.reason},
             {"jackd_socket", facts.jackd.socket},
             {"pipewire_socket", facts.pipewire.socket},
             {"library", loaded_jack_library()}});
  // A restart is needed only for a PipeWire choice made with jackd2's library loaded. A jackd or
  // none choice, or PipeWire's library already loaded, goes on unchanged.
  if (choice.server != JackServerKind::pipewire || facts.pipewire_library_loaded) return;

  const auto failure = start_again_with_pipewire_jack();
  log::warn(direct_asio, "Cannot play through PipeWire's JACK layer; going on with the JACK library there is",
            {{"error", failure}});
}

}  // namespace ruvane::platform
