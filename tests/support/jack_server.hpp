#pragma once
// A JACK server with the dummy backend (no sound card needed) for tests:
// jackd -n NAME -R -d dummy -r RATE -p PERIOD, started on a name unique to
// this process and stopped by its PID. Falls back to -r when the server
// cannot run in real-time mode.
//
// libjack keeps at most 8 servers in its registry (/dev/shm), and a server
// that dies without unregistering keeps its slot until a server of the same
// name starts again. So servers are always stopped with SIGTERM (also when
// the test process dies first), stale slots are reclaimed, and a start
// that finds every slot taken by running servers waits for one to end.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace ruvane::test_support {

// How long a test gives a JACK client to start (or, after its server was
// killed, to stop). libjack opens the user's metadata database
// (/dev/shm/jack_db-<uid>) on every client open and close, shared by every
// JACK server and client of the user on the machine; while another server
// starts or ends, joining it can fail, and libdb gives up only after
// retrying for 3 + 6 + 9 = 18 s ("BDB1546 unable to join the
// environment"; a client open measured at 18050 ms). Starting audio opens
// one client (the driver's): 18 s, plus the start itself (at most 2.6 s
// measured in a ThreadSanitizer build on two loaded cores), with room to
// spare.
inline constexpr std::chrono::seconds jack_client_deadline{60};

class JackServer {
 public:
  // Starts the server and waits (up to 90 s on a busy machine) until a
  // client can connect. Check running() afterwards. `ports`: the dummy
  // backend's physical capture and playback ports ("system:capture_1"
  // ...), as many of each; 0 leaves a sound card of the test's own the
  // only one.
  explicit JackServer(unsigned rate = 48000, unsigned period = 256, unsigned ports = 2);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool running() const noexcept { return pid_ > 0; }
  const std::string& name() const noexcept { return name_; }
  pid_t pid() const noexcept { return pid_; }

  // Ends the server (SIGTERM: its clients see it go away) and reaps it.
  void kill();

  // A server name nobody runs, for tests without a server.
  static std::string unused_name();

 private:
  bool start(bool realtime, unsigned rate, unsigned period);
  void end(pid_t pid);

  std::string name_;
  unsigned ports_;
  pid_t pid_ = -1;
};

}  // namespace ruvane::test_support
