/*
 * Builds the socket paths that a jackd2 or PipeWire client would use, from a server name and an
 * environment lookup passed in, and probes them with a non-blocking connect. The path builders
 * take the lookup as a parameter so tests can supply their own environment. The presence functions
 * bind the process environment and the real effective uid. pipewire_presence reports the first
 * path that answers.
 */
#include "platform/jack/server_presence.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace ruvane::platform {
namespace {

// Where jackd2 (as Debian builds it) keeps its sockets.
constexpr const char* jackd_socket_dir = "/dev/shm";
// Where libpipewire looks after the user's runtime folder.
constexpr const char* pipewire_system_dir = "/run/pipewire";
constexpr const char* pipewire_default_remote = "pipewire-0";

bool set_and_not_empty(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

const char* process_environment(const char* name) { return std::getenv(name); }

std::string jackd_socket_path(std::string_view server, unsigned uid, const EnvironmentLookup& environment) {
  std::string name(server);
  // Separators are made '_' so the name stays one path component. For example, server "a/b" with
  // uid 1000 gives /dev/shm/jack_a_b_1000_0.
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  // Only being set counts, not the value: even an empty JACK_PROMISCUOUS_SERVER drops the uid from
  // the path.
  if (environment("JACK_PROMISCUOUS_SERVER") != nullptr) {
    return fmt::format("{}/jack_{}_0", jackd_socket_dir, name);
  }
  return fmt::format("{}/jack_{}_{}_0", jackd_socket_dir, name, uid);
}

std::vector<std::string> pipewire_socket_paths(std::string_view jack_server,
                                               const EnvironmentLookup& environment) {
  std::string remote = pipewire_default_remote;
  // For example, with PIPEWIRE_REMOTE unset, server "studio" and XDG_RUNTIME_DIR=/run/user/1000,
  // the paths are /run/user/1000/studio and then /run/pipewire/studio.
  if (const char* named = environment("PIPEWIRE_REMOTE"); set_and_not_empty(named)) {
    remote = named;
  } else if (!jack_server.empty() && jack_server != "default") {
    remote = jack_server;
  }
  // remote is never empty here, since every branch above sets a non-empty name, so front() is
  // defined. An absolute remote skips both folders.
  if (remote.front() == '/') return {remote};
  std::vector<std::string> paths;
  for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    // Set, even to nothing, is what counts (libpipewire then looks at "/NAME").
    if (const char* dir = environment(variable); dir != nullptr) {
      paths.push_back(fmt::format("{}/{}", dir, remote));
      break;
    }
  }
  paths.push_back(fmt::format("{}/{}", pipewire_system_dir, remote));
  return paths;
}

bool socket_answers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, so a path of exactly that size is
  // refused and counts as not answering.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking: a server whose backlog is full makes a blocking connect
  // wait; here it answers EAGAIN, and it runs.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A refused connection, or a missing socket file, leaves errno as something other than EAGAIN,
  // so it reads as no server.
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                       errno == EAGAIN;
  ::close(fd);
  return answers;
}

ServerPresence jackd_presence(std::string_view server) {
  const auto path = jackd_socket_path(server, ::geteuid(), process_environment);
  return {socket_answers(path), path};
}

ServerPresence pipewire_presence(std::string_view jack_server) {
  const auto paths = pipewire_socket_paths(jack_server, process_environment);
  for (const auto& path : paths) {
    if (socket_answers(path)) return {true, path};
  }
  // paths always ends with the /run/pipewire entry, so front() is defined even when nothing
  // answered.
  return {false, paths.front()};
}

}  // namespace ruvane::platform
