// Telling which JACK server runs without opening a client: the sockets
// jackd2 and libpipewire use, a real dummy jackd running, ended, and a
// socket file nobody listens on; and the choice made from what runs.
#include "platform/jack/server_presence.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/jack/server_choice.hpp"
#include "support/jack_server.hpp"

namespace ruvane::platform {
namespace {

using test_support::JackServer;

// An environment of the test's own: only the variables given are set.
EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  // The lambda owns the moved map, so each returned pointer stays valid as long as the lookup
  // does; a name that is absent gives nullptr, which keeps a variable set to "" apart from one
  // that is unset.
  return [variables = std::move(variables)](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

// The socket path joins the server name and the given uid (1000 here) under /dev/shm; each case
// changes one input.
TEST(ServerPresence, JackdsSocketForAServerNameAndUser) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* server;
    const char* socket;
  };
  // The table's rules: '/' and '\' in the name both become '_', and JACK_PROMISCUOUS_SERVER, even
  // set to "", drops the uid part ("jack_default_0").
  const Case cases[] = {
      {"the default server", {}, "default", "/dev/shm/jack_default_1000_0"},
      {"a named server", {}, "studio", "/dev/shm/jack_studio_1000_0"},
      {"slashes become underscores", {}, "a/b\\c", "/dev/shm/jack_a_b_c_1000_0"},
      {"a promiscuous server has no user", {{"JACK_PROMISCUOUS_SERVER", ""}}, "default",
       "/dev/shm/jack_default_0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jackd_socket_path(c.server, 1000, environment_of(c.environment)), c.socket);
  }
}

// The expected lists come in search order: a user runtime folder first, then the system daemon's
// /run/pipewire.
TEST(ServerPresence, PipeWiresSocketAsLibpipewireFindsIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* jack_server;
    std::vector<std::string> sockets;
  };
  // The table's folder rule: PIPEWIRE_RUNTIME_DIR wins over XDG_RUNTIME_DIR even when empty,
  // giving "/pipewire-0". Its name rule: a non-empty PIPEWIRE_REMOTE, then a JACK server other
  // than "default", then "pipewire-0". An absolute PIPEWIRE_REMOTE is the only entry, with no
  // system fallback.
  const Case cases[] = {
      {"the user's runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "default",
       {"/run/user/1000/pipewire-0", "/run/pipewire/pipewire-0"}},
      {"PIPEWIRE_RUNTIME_DIR first",
       {{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       "default",
       {"/tmp/pw/pipewire-0", "/run/pipewire/pipewire-0"}},
      {"set but empty still counts", {{"PIPEWIRE_RUNTIME_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       "default", {"/pipewire-0", "/run/pipewire/pipewire-0"}},
      {"USERPROFILE last", {{"USERPROFILE", "/home/m"}}, "default",
       {"/home/m/pipewire-0", "/run/pipewire/pipewire-0"}},
      {"no runtime folder: the system daemon's", {}, "default", {"/run/pipewire/pipewire-0"}},
      {"PIPEWIRE_REMOTE names the socket", {{"XDG_RUNTIME_DIR", "/r"}, {"PIPEWIRE_REMOTE", "pw-1"}}, "default",
       {"/r/pw-1", "/run/pipewire/pw-1"}},
      {"an absolute PIPEWIRE_REMOTE is the socket", {{"XDG_RUNTIME_DIR", "/r"}, {"PIPEWIRE_REMOTE", "/s/pw"}},
       "default", {"/s/pw"}},
      {"an empty PIPEWIRE_REMOTE names nothing", {{"XDG_RUNTIME_DIR", "/r"}, {"PIPEWIRE_REMOTE", ""}},
       "default", {"/r/pipewire-0", "/run/pipewire/pipewire-0"}},
      {"a JACK server other than default names the socket", {{"XDG_RUNTIME_DIR", "/r"}}, "studio",
       {"/r/studio", "/run/pipewire/studio"}},
      {"PIPEWIRE_REMOTE before the JACK server", {{"XDG_RUNTIME_DIR", "/r"}, {"PIPEWIRE_REMOTE", "pw-1"}},
       "studio", {"/r/pw-1", "/run/pipewire/pw-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pipewire_socket_paths(c.jack_server, environment_of(c.environment)), c.sockets);
  }
}

// A socket file left behind, as by a server that was killed: bound, then
// closed without anyone listening.
class LeftSocket {
 public:
  // The socket is bound, which creates the file, then closed without listen(), so connecting to
  // the path fails while the file stays.
  explicit LeftSocket(const std::string& path) : path_(path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Only size - 1 bytes are copied into the zeroed address, so sun_path keeps a terminating zero
    // even for a long path.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bound_ stays false when bind fails, for example when a file already exists at the path; the
    // test asserts on it before relying on the file.
    bound_ = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
  }
  // Removes the left file, so the unused name is free again after the test.
  ~LeftSocket() { ::unlink(path_.c_str()); }
  LeftSocket(const LeftSocket&) = delete;
  LeftSocket& operator=(const LeftSocket&) = delete;
  bool bound() const { return bound_; }

 private:
  std::string path_;
  bool bound_ = false;
};

// Presence must mean a socket that answers: it is checked for a live server, after that server is
// killed, for a name with no file, and for a file nobody listens on.
TEST(ServerPresence, AJackdRunsWhileItsSocketAnswers) {
  JackServer server;
  ASSERT_TRUE(server.running());
  // geteuid() gives the user part of the path that jackd_presence is expected to report for this
  // process.
  const auto socket = jackd_socket_path(server.name(), ::geteuid(), process_environment);
  const auto running = jackd_presence(server.name());
  EXPECT_TRUE(running.running);
  EXPECT_EQ(running.socket, socket);

  server.kill();
  EXPECT_FALSE(jackd_presence(server.name()).running);

  const auto absent = JackServer::unused_name();
  EXPECT_FALSE(jackd_presence(absent).running);
  LeftSocket left(jackd_socket_path(absent, ::geteuid(), process_environment));
  ASSERT_TRUE(left.bound());
  EXPECT_FALSE(jackd_presence(absent).running) << "a socket file nobody listens on";
}

TEST(ServerChoice, TheMembersJackdFirstThenThisUsersPipeWire) {
  using enum JackServerKind;
  // Both presences carry the same socket, so the cases differ only in whether each server runs.
  const ServerPresence runs{true, "s"};
  const ServerPresence absent{false, "s"};
  struct Case {
    const char* name;
    JackServerFacts facts;
    JackServerKind server;
    const char* reason;
  };
  // The first fact is whether PipeWire's JACK library is the one loaded; when it is, jackd's
  // presence no longer counts, so {true, runs, absent} chooses none even though jackd runs.
  const Case cases[] = {
      {"jackd beside PipeWire", {false, runs, runs}, jackd,
       "jackd runs; so does this user's PipeWire, and jackd comes first"},
      {"jackd alone", {false, runs, absent}, jackd, "jackd runs"},
      {"PipeWire alone", {false, absent, runs}, pipewire, "no jackd runs; this user's PipeWire does"},
      {"neither", {false, absent, absent}, none, "neither jackd nor this user's PipeWire runs"},
      {"PipeWire's library put in front, PipeWire runs", {true, runs, runs}, pipewire,
       "PipeWire's JACK library is the one loaded (pw-jack or LD_LIBRARY_PATH) and PipeWire runs"},
      {"PipeWire's library put in front, no PipeWire", {true, runs, absent}, none,
       "PipeWire's JACK library is the one loaded (pw-jack or LD_LIBRARY_PATH) but PipeWire does not run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the chosen kind and the reason text must match, so any change to the wording of a
    // reason fails here.
    const auto choice = choose_jack_server(c.facts);
    EXPECT_EQ(choice.server, c.server);
    EXPECT_EQ(choice.reason, c.reason);
  }
}

}  // namespace
}  // namespace ruvane::platform
