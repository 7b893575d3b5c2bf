/*
 * Starts a PipeWire daemon of the test's own in a fresh temporary folder, with a D-Bus session
 * bus, WirePlumber and pipewire-pulse when a session is asked for, and lets tests drive it through
 * PipeWire's command-line tools. The constructor calls start, which writes the generated
 * configuration, brings the bus up before the daemon and polls each Unix socket until it accepts a
 * connection, then runs start_session and may name a default sink; any failure is kept as text in
 * failure_. Children and tools run with tool_environment, which puts their runtime, XDG, home and
 * bus paths inside that folder.
 */
#include "support/pipewire_daemon.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>

namespace ruvane::test_support {
namespace {

using namespace std::chrono_literals;

// PipeWire's JACK library folder, found when the tests were configured.
constexpr const char* pipewire_jack_dir = RUVANE_PIPEWIRE_JACK_DIR;

// What a sink created while the daemon runs is made of: a null sink with
// DSP ports and monitors, as the daemon's own; a sound card's node drives
// the graph.
std::string sink_properties(const std::string& name, bool drives) {
  // The doubled braces are fmt escapes for the literal braces of PipeWire's configuration syntax;
  // `drives` is formatted as true or false into node.driver.
  return fmt::format(R"(factory.name = support.null-audio-sink
            node.name = "{0}"
            media.class = "Audio/Sink"
            audio.position = [ FL FR ]
            node.driver = {1}
            priority.driver = 30000
            monitor.channel-volumes = false
            adapter.auto-port-config = {{ mode = dsp monitor = true control = false position = preserve }})",
                     name, drives);
}

// Wraps the properties in an adapter entry for the context.objects list, indented to match the
// layout of configuration's text.
std::string sink_object(const std::string& name, bool drives) {
  return fmt::format(R"(    {{ factory = adapter
        args = {{
            {}
        }}
    }}
)",
                     sink_properties(name, drives));
}

// The daemon's whole configuration: the protocol, the factories that JACK
// clients and the null sinks need, a "default" metadata object unless the
// session manager makes it (PipeWire makes the "settings" one itself; a
// second "default" would be the one PipeWire's JACK layer finds, and the
// session manager would not see what it writes), and a desktop's default
// clock.
std::string configuration(const PipeWireSetup& setup) {
  // Each sink becomes its own adapter object, all sharing setup.sinks_drive; an empty list leaves
  // the dummy driver as the only object besides the metadata.
  std::string sinks;
  for (const auto& sink : setup.sinks) sinks += sink_object(sink, setup.sinks_drive);
  // The list starts with setup.rate, and a repeat of it is skipped: rate 48000 with allowed
  // {44100, 48000} gives "48000 44100".
  std::string rates = std::to_string(setup.rate);
  for (const unsigned rate : setup.allowed_rates) {
    if (rate != setup.rate) rates += fmt::format(" {}", rate);
  }
  // The entry ends with a newline because it is placed at the start of context.objects, so the
  // dummy driver's entry begins on its own line.
  const std::string default_metadata =
      setup.session ? "" : "    { factory = metadata args = { metadata.name = default } }\n";
  // Arguments by position: {0} rate, {1} sink objects, {2} rate list, {3} default metadata; the rt
  // module is flagged ifexists nofail, so its absence or failure does not stop the daemon.
  return fmt::format(R"(context.properties = {{
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = {0}
    default.clock.allowed-rates = [ {2} ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 32
    default.clock.max-quantum = 2048
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {{ name = libpipewire-module-rt args = {{ }} flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-spa-node-factory }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-access args = {{ }} }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
]
context.objects = [
{3}    {{ factory = spa-node-factory
        args = {{ factory.name = support.node.driver node.name = Dummy-Driver
                  node.group = pipewire.dummy priority.driver = 20000 }} }}
{1}]
)",
                     setup.rate, sinks, rates, default_metadata);
}

// WirePlumber without its device monitors: the graph holds the test's
// nodes alone, whatever devices the machine has.
constexpr const char* no_device_monitors = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
)";
// Written into the bluetooth.lua.d folder, apart from the other monitors, which go into
// main.lua.d.
constexpr const char* no_bluetooth = "bluez_monitor.enabled = false\n";

// Probes whether something listens on the socket by connecting once and closing at once; strncpy
// leaves the last byte of sun_path zero, so the path stays terminated even when cut.
bool accepts_connections(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// start's text becomes failure_; children that had already started stay in their members and are
// ended by the destructor.
PipeWireDaemon::PipeWireDaemon(PipeWireSetup setup) { failure_ = start(setup); }

// The folder is removed only after every child is gone; runtime_dir_ is empty when start returned
// before mkdtemp succeeded, and then nothing is removed.
PipeWireDaemon::~PipeWireDaemon() {
  pulse_.reset();
  session_manager_.reset();
  process_.reset();
  bus_.reset();
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_);
}

std::string PipeWireDaemon::start(const PipeWireSetup& setup) {
  // Checked before anything is made, so a missing library leaves no folder or child behind.
  if (!std::filesystem::exists(std::filesystem::path(pipewire_jack_dir) / "libjack.so.0")) {
    return fmt::format(
        "PipeWire's JACK library is not installed (Debian package pipewire-jack): no libjack.so.0 "
        "in '{}'",
        pipewire_jack_dir);
  }
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array; the
  // folder it makes is mode 0700.
  char dir_template[] = "/tmp/ruvane-pipewire-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return "cannot make a runtime folder for PipeWire";
  runtime_dir_ = dir_template;
  const std::string config_path = runtime_dir_ + "/pipewire.conf";
  std::ofstream(config_path) << configuration(setup);

  try {
    if (setup.session) {
      for (const char* dir : {"/xdg", "/state", "/data", "/home", "/config/wireplumber/main.lua.d",
                              "/config/wireplumber/bluetooth.lua.d"}) {
        std::filesystem::create_directories(runtime_dir_ + dir);
      }
      // owner_all replaces the folder's permissions, leaving it readable and writable by the owner
      // alone.
      std::filesystem::permissions(runtime_dir_ + "/xdg", std::filesystem::perms::owner_all);
      // These files land under runtime_dir_/config, which tool_environment gives the children as
      // XDG_CONFIG_HOME.
      std::ofstream(runtime_dir_ + "/config/wireplumber/main.lua.d/51-no-devices.lua") << no_device_monitors;
      std::ofstream(runtime_dir_ + "/config/wireplumber/bluetooth.lua.d/51-no-bluez.lua") << no_bluetooth;
      // The bus listens on runtime_dir_/bus, the same path tool_environment passes as
      // DBUS_SESSION_BUS_ADDRESS.
      bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                            "--address=unix:path=" + runtime_dir_ + "/bus"},
                   tool_environment());
    }
  } catch (const std::exception& e) {
    // Folder creation, permission changes and starting a child can throw; the exception's text
    // becomes the start failure.
    return e.what();
  }
  // A single deadline covers both the bus wait and the daemon wait, so together they get 30 s, not
  // 30 s each.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // WirePlumber exits at once when it finds no session bus: the bus first.
  while (bus_ && !accepts_connections(runtime_dir_ + "/bus")) {
    // A child that has ended is reported at once with its output, instead of waiting out the
    // deadline.
    if (bus_->ended()) return "the session bus ended at start:\n" + bus_->log();
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the session bus took no client within 30 s:\n" + bus_->log();
    }
    std::this_thread::sleep_for(10ms);
  }
  try {
    process_.emplace(std::vector<std::string>{"pipewire", "-c", config_path}, tool_environment());
  } catch (const std::exception& e) {
    return e.what();
  }
  // The daemon's socket lies in PIPEWIRE_RUNTIME_DIR under the core.name given in the
  // configuration, pipewire-0.
  while (!accepts_connections(runtime_dir_ + "/pipewire-0")) {
    if (process_->ended()) return "the PipeWire daemon ended at start:\n" + process_->log();
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the PipeWire daemon took no client within 30 s:\n" + process_->log();
    }
    std::this_thread::sleep_for(10ms);
  }
  if (setup.session) {
    if (auto failure = start_session(); !failure.empty()) return failure;
  }
  // With no default sink named, start ends here; the empty string means success.
  if (setup.default_sink.empty()) return {};
  // What a session manager records as the desktop's default output.
  testing::ChildProcess metadata(
      {"pw-metadata", "-n", "default", "0", "default.audio.sink",
       fmt::format(R"({{ "name": "{}" }})", setup.default_sink), "Spa:String:JSON"},
      {"PIPEWIRE_RUNTIME_DIR=" + runtime_dir_, "PIPEWIRE_REMOTE"});
  // No status (the tool still running after 30 s), a death by signal and a nonzero exit all count
  // as failure.
  const auto status = metadata.wait_for_end(30s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return "pw-metadata could not name the default sink:\n" + metadata.log();
  }
  return {};
}

// Both children start before the wait; the loop then runs pw-metadata about every 20 ms until
// WirePlumber has set the default sink, WirePlumber ends, or 30 s pass.
std::string PipeWireDaemon::start_session() {
  try {
    session_manager_.emplace(std::vector<std::string>{"wireplumber"}, tool_environment());
    pulse_.emplace(std::vector<std::string>{"pipewire-pulse"}, tool_environment());
  } catch (const std::exception& e) {
    return e.what();
  }
  // WirePlumber is at work once it has chosen the desktop's default sink.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (true) {
    testing::ChildProcess query({"pw-metadata", "0", "default.audio.sink"}, tool_environment());
    const auto status = query.wait_for_end(2s);
    // Success needs only that the query ended within 2 s and that its output mentions the key; the
    // exit code is not read.
    if (status && query.log().find("default.audio.sink") != std::string::npos) break;
    if (session_manager_->ended()) return "WirePlumber ended at start:\n" + session_manager_->log();
    if (std::chrono::steady_clock::now() >= deadline) {
      return "WirePlumber chose no default sink within 30 s:\n" + session_manager_->log();
    }
    std::this_thread::sleep_for(20ms);
  }
  // pipewire-pulse is checked once, after WirePlumber is ready, not polled.
  if (pulse_->ended()) return "pipewire-pulse ended at start:\n" + pulse_->log();
  return {};
}

// No status within 30 s, a death by signal and a nonzero exit all give the command line and the
// tool's output.
std::string PipeWireDaemon::run_tool(const std::vector<std::string>& argv) const {
  testing::ChildProcess tool(argv, tool_environment());
  const auto status = tool.wait_for_end(30s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return fmt::format("{} failed:\n{}", fmt::join(argv, " "), tool.log());
  }
  return {};
}

std::string PipeWireDaemon::remove_node(const std::string& name) const {
  return run_tool({"pw-cli", "destroy", name});
}

std::string PipeWireDaemon::add_sink(const std::string& name) const {
  // object.linger = true keeps the node after pw-cli disconnects; a sink added this way always
  // drives the graph.
  return run_tool({"pw-cli", "create-node", "adapter",
                   fmt::format("{{ {} object.linger = true }}", sink_properties(name, true))});
}

// Every path points inside runtime_dir_, so the tools never touch the user's own PipeWire, D-Bus
// or WirePlumber folders.
std::vector<std::string> PipeWireDaemon::tool_environment() const {
  return {"PIPEWIRE_RUNTIME_DIR=" + runtime_dir_,
          "PIPEWIRE_REMOTE",
          "PIPEWIRE_DEBUG",
          "XDG_RUNTIME_DIR=" + runtime_dir_ + "/xdg",
          "XDG_CONFIG_HOME=" + runtime_dir_ + "/config",
          "XDG_STATE_HOME=" + runtime_dir_ + "/state",
          "XDG_DATA_HOME=" + runtime_dir_ + "/data",
          "HOME=" + runtime_dir_ + "/home",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_dir_ + "/bus"};
}

// Does nothing when the daemon process was never started, as after an early start failure.
void PipeWireDaemon::send(int signal) const {
  if (process_) ::kill(process_->pid(), signal);
}

std::vector<std::string> PipeWireDaemon::client_environment() const {
  // PipeWire's JACK folder goes first so its libjack.so.0 is found before any other; with
  // LD_LIBRARY_PATH=/opt/lib the result is that folder then ":/opt/lib", and an unset or empty one
  // adds no colon.
  const char* library_path = std::getenv("LD_LIBRARY_PATH");
  std::string jack_first = pipewire_jack_dir;
  if (library_path != nullptr && library_path[0] != '\0') jack_first += std::string(":") + library_path;
  return {"LD_LIBRARY_PATH=" + jack_first, "PIPEWIRE_RUNTIME_DIR=" + runtime_dir_,
          "PIPEWIRE_REMOTE",  "PIPEWIRE_QUANTUM",
          "PIPEWIRE_LATENCY", "PIPEWIRE_PROPS",
          "PIPEWIRE_NODE",    "JACK_DEFAULT_SERVER"};
}

std::vector<std::string> PipeWireDaemon::desktop_environment() const {
  // XDG_RUNTIME_DIR is runtime_dir_ itself here, where the pipewire-0 socket lies, not
  // tool_environment's xdg subfolder.
  return {"XDG_RUNTIME_DIR=" + runtime_dir_, "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE",
          "PIPEWIRE_QUANTUM",                "PIPEWIRE_LATENCY",     "PIPEWIRE_PROPS",
          "PIPEWIRE_NODE",                   "JACK_DEFAULT_SERVER"};
}

std::string PipeWireDaemon::set_setting(const std::string& key, const std::string& value) const {
  return run_tool({"pw-metadata", "-n", "settings", "0", key, value});
}

void PipeWireDaemon::kill() {
  // Does nothing when the daemon process was never started.
  if (process_) process_->stop(SIGKILL);
}

// Empty when the daemon process was never started.
std::string PipeWireDaemon::log() const { return process_ ? process_->log() : std::string{}; }

}  // namespace ruvane::test_support
