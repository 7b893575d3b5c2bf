#pragma once
// A PipeWire daemon of a test's own, as a member's desktop runs one, for
// the engine to reach through PipeWire's JACK layer:
// - its own runtime folder (its socket) and configuration, nothing of the
//   user's session;
// - the desktop's default graph: 1024 frames at the given rate;
// - null sinks as playback devices ("system:playback_FL" ... for one sink
//   named "system"), each with monitor ports ("system:monitor_FL" ...), the
//   one named as default recorded in PipeWire's "default" metadata, as a
//   session manager records the desktop's choice.
// Its capture device is a test JACK client (jack_test_client.hpp): a tone
// source of PipeWire's own stalls the graph in PipeWire 0.3.65.
//
// With a session, the daemon runs as on a member's desktop: WirePlumber
// (the session manager: it keeps the default nodes, sets up the ports of a
// sink that comes back, links media players) and pipewire-pulse, both on a
// D-Bus session bus of the daemon's own, with their configuration and state
// in the runtime folder. WirePlumber's device monitors (ALSA, Bluetooth,
// cameras) are off, so the machine's own devices never join the graph.
//
// A process reaches the daemon with client_environment(): PipeWire's JACK
// library in front of jackd2's, this daemon's runtime folder, and none of
// the variables of the test's own environment that pick a server or a
// period.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace ruvane::test_support {

struct PipeWireSetup {
  unsigned rate = 48000;
  std::vector<std::string> sinks{"system"};
  std::string default_sink;  // empty: the metadata names none
  // Whether the sinks drive the graph, as a sound card does; otherwise
  // PipeWire's dummy driver does.
  bool sinks_drive = true;
  // The rates the graph may move to (clock.force-rate); empty: `rate` alone.
  std::vector<unsigned> allowed_rates{};
  // WirePlumber and pipewire-pulse on a session bus, as on a desktop.
  bool session = false;
};

class PipeWireDaemon {
 public:
  // Starts the daemon and waits (up to 30 s) until it takes clients; a
  // failure to start is reported by start_failure().
  explicit PipeWireDaemon(PipeWireSetup setup = {});
  ~PipeWireDaemon();
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  // Empty when the daemon runs; otherwise why it does not, with its log.
  const std::string& start_failure() const noexcept { return failure_; }

  // Environment changes (ChildProcess's form) for a process that is to
  // reach this daemon through PipeWire's JACK layer.
  std::vector<std::string> client_environment() const;

  // Sets a key of the daemon's "settings" metadata, as a member does with
  // `pw-metadata -n settings 0 KEY VALUE` (clock.force-quantum, say). Empty
  // when done; otherwise what went wrong.
  std::string set_setting(const std::string& key, const std::string& value) const;

  // Removes the node named `name` (pw-cli destroy), as a sound card that is
  // unplugged goes; adds a sink named `name` that drives the graph, as it
  // comes back. Empty when done; otherwise what went wrong.
  std::string remove_node(const std::string& name) const;
  std::string add_sink(const std::string& name) const;

  // Environment changes for a program started as a member's desktop starts
  // it: the daemon's socket in XDG_RUNTIME_DIR, as a login session has it,
  // none of the variables that pick a server or a period, and nothing put
  // in front of the JACK library.
  std::vector<std::string> desktop_environment() const;

  // Environment changes for PipeWire's own tools (pw-play, pw-cli, ...).
  std::vector<std::string> tool_environment() const;

  // Ends the daemon at once, as a crash would (SIGKILL).
  void kill();
  // Sends `signal` to the daemon (SIGSTOP freezes it, SIGCONT thaws it).
  void send(int signal) const;

  std::string log() const;

 private:
  std::string start(const PipeWireSetup& setup);
  std::string start_session();
  // Runs a PipeWire tool to its end (30 s at most); empty when it exited 0,
  // otherwise what it printed.
  std::string run_tool(const std::vector<std::string>& argv) const;

  std::string runtime_dir_;
  // Started in this order, ended in the reverse one.
  std::optional<testing::ChildProcess> bus_;
  std::optional<testing::ChildProcess> process_;
  std::optional<testing::ChildProcess> session_manager_;
  std::optional<testing::ChildProcess> pulse_;
  std::string failure_;
};

}  // namespace ruvane::test_support
