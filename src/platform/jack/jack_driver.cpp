#include "platform/jack/jack_driver.hpp"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/default_scheduling.hpp"
#include "platform/jack/connection_keeper.hpp"
#include "platform/jack/default_connections.hpp"
#include "platform/jack/period_test_seams.hpp"
#include "platform/jack/pipewire_period.hpp"
#include "platform/jack/process_gate.hpp"
#include "platform/jack/step_watch.hpp"

namespace ruvane::platform {
namespace {

using direct_asio::AsioErrorKind;
using direct_asio::AsioStream;
using direct_asio::AsioStreams;
using direct_asio::ChannelHalves;

// One driver per process, as with ASIO.
std::atomic<bool> driver_loaded{false};

// How long the driver waits for a first cycle to learn PipeWire's period.
constexpr std::chrono::seconds first_cycle_deadline{5};

// The name this process's driver client has on the server.
constexpr const char* client_name = "Ruvane";

constexpr float int_to_float = 1.0F / 2147483648.0F;

// Real-time safe.
std::int32_t float_to_int(float x) noexcept {
  const float y = x * 2147483648.0F;
  if (std::isnan(y)) return 0;
  if (y >= 2147483520.0F) return 2147483647;
  if (y <= -2147483648.0F) return -2147483648;
  return static_cast<std::int32_t>(y);
}

// The ports and the two halves per channel of one direction.
struct Direction {
  std::vector<jack_port_t*> ports;
  std::vector<std::int32_t> storage;  // channels × 2 × frames
  std::vector<ChannelHalves> halves;
};

// What libjack said of a client open that failed, in its own words: the
// status bits that are set, by name ("server_failed,server_error").
std::string client_open_failure_text(jack_status_t status) {
  static constexpr std::pair<jack_status_t, const char*> bits[] = {
      {JackFailure, "failure"},
      {JackInvalidOption, "invalid_option"},
      {JackNameNotUnique, "name_not_unique"},
      {JackServerStarted, "server_started"},
      {JackServerFailed, "server_failed"},
      {JackServerError, "server_error"},
      {JackNoSuchClient, "no_such_client"},
      {JackLoadFailure, "load_failure"},
      {JackInitFailure, "init_failure"},
      {JackShmFailure, "shm_failure"},
      {JackVersionError, "version_error"},
      {JackBackendError, "backend_error"},
      {JackClientZombie, "client_zombie"},
  };
  std::string text;
  for (const auto& [bit, name] : bits) {
    if ((status & bit) == 0) continue;
    if (!text.empty()) text += ',';
    text += name;
  }
  return text.empty() ? "none" : text;
}

// Opens a client of `server` under this process's driver name; a failure is
// logged with libjack's status. Any thread; not real-time safe.
jack_client_t* open_client(const std::string& server) {
  // Opening starts the client's own threads: see default_scheduling.hpp.
  jack_status_t status{};
  jack_client_t* client = with_default_scheduling([&] {
    return watch_step({"client open", client_name, server}, [&] {
      return jack_client_open(client_name,
                              static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                              &status, server.c_str());
    });
  });
  if (client == nullptr) {
    log::warn(log::targets::direct_asio, "JACK client could not be opened",
              {{"server", server}, {"status", client_open_failure_text(status)}});
  }
  return client;
}

// The driver's client, and what it asks of the server's period (for the
// log): "none" under jackd, the member's own setting, or the jam period that
// the running client asks PipeWire for (pipewire_period.hpp).
struct DriverClient {
  jack_client_t* client = nullptr;
  std::string period_asked;
  bool ask_jam_period = false;
};

// Opens the driver's client. Any thread; not real-time safe.
DriverClient open_driver_client(const std::string& server) {
  jack_client_t* client = open_client(server);
  if (client == nullptr || !jack_is_pipewire()) return {client, "none"};
  if (auto setting = member_period_setting()) {
    log::info(log::targets::direct_asio, "PipeWire period set in the environment",
              {{"setting", *setting}});
    return {client, *setting};
  }
  return {client, std::to_string(jam_period_frames), true};
}

class JackDriver final : public direct_asio::AsioDriver {
 public:
  JackDriver(DriverClient opened, std::string server)
      : client_(opened.client),
        server_(std::move(server)),
        period_asked_(std::move(opened.period_asked)),
        ask_jam_period_(opened.ask_jam_period) {
    jack_set_process_callback(client_, &JackDriver::process_entry, this);
    jack_set_buffer_size_callback(client_, &JackDriver::buffer_size_entry, this);
    jack_set_sample_rate_callback(client_, &JackDriver::sample_rate_entry, this);
    jack_on_shutdown(client_, &JackDriver::shutdown_entry, this);
    jack_set_port_registration_callback(client_, &JackDriver::port_registration_entry, this);
    jack_set_port_connect_callback(client_, &JackDriver::port_connect_entry, this);
  }

  ~JackDriver() override {
    release_streams();
    jack_client_close(client_);
    driver_loaded.store(false);
  }

  JackDriver(const JackDriver&) = delete;
  JackDriver& operator=(const JackDriver&) = delete;

  std::expected<direct_asio::ChannelCounts, AsioErrorKind> channels() override {
    if (server_gone_.load()) return std::unexpected(AsioErrorKind::HardwareMalfunction);
    return direct_asio::ChannelCounts{
        static_cast<std::int64_t>(physical_ports(client_, true).size()),
        static_cast<std::int64_t>(physical_ports(client_, false).size())};
  }

  std::expected<AsioStream, AsioErrorKind> prepare_output_stream(std::size_t count) override {
    auto prepared = prepare(output_, count, false);
    if (!prepared) return std::unexpected(prepared.error());
    return AsioStream{output_.halves, static_cast<std::int64_t>(frames_)};
  }

  std::expected<AsioStreams, AsioErrorKind> prepare_input_stream(AsioStream output,
                                                                 std::size_t count) override {
    auto prepared = prepare(input_, count, true);
    if (!prepared) return std::unexpected(prepared.error());
    return AsioStreams{AsioStream{input_.halves, static_cast<std::int64_t>(frames_)},
                       std::move(output)};
  }

  std::expected<double, AsioErrorKind> sample_rate() override {
    if (server_gone_.load()) return std::unexpected(AsioErrorKind::HardwareMalfunction);
    return static_cast<double>(jack_get_sample_rate(client_));
  }

  direct_asio::BufferSizeRange buffer_size_range() override {
    if (server_gone_.load()) return {};
    const auto frames = static_cast<std::int64_t>(jack_get_buffer_size(client_));
    return {frames, frames, frames, 0};
  }

  void register_callback(direct_asio::BufferSwitchCallback callback) override {
    callback_ = std::move(callback);
  }

  std::expected<void, AsioErrorKind> start() override {
    if (server_gone_.load()) return std::unexpected(AsioErrorKind::HardwareMalfunction);
    gate_.open();  // publishes the streams and the callback to the process thread
    if (!active_ && !activate()) {
      gate_.close();
      return std::unexpected(AsioErrorKind::HardwareMalfunction);
    }
    // The default connections are made at the run's first start alone: from
    // then on the connections are the member's, and a reset keeps them as
    // they are.
    if (!connected_) {
      auto made = watch_step(step("port connection"), [this] {
        auto connections = connect_by_index(client_, input_.ports, physical_ports(client_, true), true);
        auto outputs = connect_by_index(client_, output_.ports, physical_ports(client_, false), false);
        connections.insert(connections.end(), outputs.begin(), outputs.end());
        return connections;
      });
      keeper_.keep(client_, input_.ports, output_.ports, std::move(made));
      connected_ = true;
    }
    return {};
  }

  void stop() override {
    keeper_.stop();
    if (!active_) return;
    first_cycle_watch_.reset();  // a first cycle still awaited is not awaited any more
    if (!server_gone_.load()) jack_deactivate(client_);
    // After the server's death nothing deactivates the client, and libjack's
    // process thread may still be inside a cycle: close the gate and wait
    // for it either way.
    gate_.close();
    active_ = false;
  }

  void release_streams() override {
    stop();
    gate_.close();  // streams prepared but never started: nothing runs, returns at once
    prepared_frames_.store(0);
    prepared_rate_.store(0);
    for (auto* direction : {&input_, &output_}) {
      if (!server_gone_.load()) {
        for (auto* port : direction->ports) jack_port_unregister(client_, port);
      }
      *direction = Direction{};
    }
  }

  void register_reset_request(direct_asio::ResetRequest request) override {
    std::lock_guard lock(reset_request_mutex_);
    reset_request_ = std::move(request);
  }

  // The client stays active and its ports stay connected; cycles run with
  // the gate closed (touching nothing) until start() opens it again.
  std::expected<AsioStreams, AsioErrorKind> recreate_streams() override {
    if (server_gone_.load()) return std::unexpected(AsioErrorKind::HardwareMalfunction);
    gate_.close();
    callback_ = nullptr;
    // Published before the server's period and rate are read: a notice
    // that comes from here on, whatever it says, asks for another reset.
    prepared_frames_.store(re_creating);
    prepared_rate_.store(re_creating);
    cycles_off_period_.store(0, std::memory_order_relaxed);
    was_off_ = false;
    const jack_nframes_t frames_before = frames_;
    const jack_nframes_t rate_before = rate_;
    frames_ = jack_get_buffer_size(client_);
    rate_ = jack_get_sample_rate(client_);
    period_test_seams::after_period_read();
    if (frames_ < 1) return std::unexpected(AsioErrorKind::InvalidBufferSize);
    prepared_frames_.store(frames_);
    prepared_rate_.store(rate_);
    for (auto* direction : {&input_, &output_}) make_halves(*direction, direction->ports.size());
    if (frames_ != frames_before) {
      log::info(log::targets::direct_asio, "JACK period changed", {{"from", frames_before}, {"to", frames_}});
    }
    if (rate_ != rate_before) {
      log::info(log::targets::direct_asio, "JACK sample rate changed", {{"from", rate_before}, {"to", rate_}});
    }
    const auto frames = static_cast<std::int64_t>(frames_);
    return AsioStreams{AsioStream{input_.halves, frames}, AsioStream{output_.halves, frames}};
  }

  // The server's shutdown notice is the only sign that it is gone: while it
  // lives, the client stays registered through any pause of the graph.
  direct_asio::DriverPresence presence() override {
    return server_gone_.load() ? direct_asio::DriverPresence::gone : direct_asio::DriverPresence::present;
  }

  // Cycles at another period, or the server at another rate, at two checks
  // in a row: a notice would have reset the driver by then.
  bool missed_a_change() override {
    if (server_gone_.load() || prepared_frames_.load() == 0) return false;
    const bool off_period = cycles_off_period_.exchange(0, std::memory_order_relaxed) != 0;
    const bool off = off_period || jack_get_sample_rate(client_) != rate_;
    const bool missed = off && was_off_;
    was_off_ = off;
    return missed;
  }

 private:
  std::expected<void, AsioErrorKind> prepare(Direction& direction, std::size_t count,
                                             bool input) {
    if (server_gone_.load()) return std::unexpected(AsioErrorKind::HardwareMalfunction);
    // The period is read once, for the output stream; the input stream gets
    // the same size even if the server's period changed in between, so both
    // directions' halves hold exactly frames_ samples. (A changed period
    // then only means the process callback stays silent, never that it
    // writes past a half.)
    if (!input) {
      frames_ = running_period();
      rate_ = jack_get_sample_rate(client_);
      period_test_seams::after_period_read();
      prepared_frames_.store(frames_);
      prepared_rate_.store(rate_);
    }
    if (frames_ < 1) return std::unexpected(AsioErrorKind::InvalidBufferSize);
    Direction prepared;
    for (std::size_t channel = 0; channel < count; ++channel) {
      const auto name = fmt::format("{}_{}", input ? "in" : "out", channel + 1);
      jack_port_t* port = watch_step(step("port registration"), [&] {
        return jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                  input ? JackPortIsInput : JackPortIsOutput, 0);
      });
      if (port == nullptr) {
        for (auto* made : prepared.ports) jack_port_unregister(client_, made);
        return std::unexpected(AsioErrorKind::HardwareMalfunction);
      }
      prepared.ports.push_back(port);
    }
    make_halves(prepared, count);
    direction = std::move(prepared);
    // A change of period since it was read: the host re-creates the
    // buffers at once (the server's notice may have come before the
    // buffers had a size to compare with).
    if (!input && (jack_get_buffer_size(client_) != frames_ || jack_get_sample_rate(client_) != rate_)) {
      request_reset();
    }
    return {};
  }

  // Two halves of frames_ samples per channel, zeroed. Owner's thread, with
  // the gate closed.
  void make_halves(Direction& direction, std::size_t count) const {
    direction.storage.assign(count * 2 * frames_, 0);
    direction.halves.clear();
    for (std::size_t channel = 0; channel < count; ++channel) {
      std::int32_t* first = direction.storage.data() + channel * 2 * frames_;
      direction.halves.push_back({first, first + frames_});
    }
  }

  void request_reset() {
    std::lock_guard lock(reset_request_mutex_);
    if (reset_request_) reset_request_();
  }

  // Activates the client; its cycles run with the gate closed until
  // start() opens it. The first cycle's period is logged as the one
  // granted. Activation starts JACK's process thread: it gets JACK's own
  // priority, not the audio thread's pinning. Owner's thread.
  bool activate() {
    first_period_.store(0, std::memory_order_relaxed);
    const int activated = with_default_scheduling(
        [this] { return watch_step(step("activation"), [this] { return jack_activate(client_); }); });
    if (activated != 0) return false;
    active_ = true;
    if (ask_jam_period_) ask_for_jam_period();
    first_cycle_watch_ = std::make_unique<StepWatch>(step("first process callback"), [this] {
      const jack_nframes_t granted = first_period_.load(std::memory_order_relaxed);
      if (granted == 0) return false;
      log::info(log::targets::direct_asio, "JACK period granted",
                {{"asked", period_asked_}, {"granted", granted}});
      return true;
    });
    return true;
  }

  // Asks PipeWire for the jam period on the running client: the request
  // belongs to the client's node and ends with it; the server's rate stays.
  // A change it brings reaches the driver as any other period change.
  // Owner's thread.
  void ask_for_jam_period() {
    log::info(log::targets::direct_asio, "Asking PipeWire for a period",
              {{"frames", jam_period_frames}, {"rate", jack_get_sample_rate(client_)}});
    const int asked = watch_step(step("period request"),
                                 [this] { return jack_set_buffer_size(client_, jam_period_frames); });
    if (asked != 0) {
      log::warn(log::targets::direct_asio, "PipeWire refused the period", {{"status", asked}});
    }
  }

  // The period the server runs this client at. jackd says so before a
  // client runs. PipeWire's JACK layer answers with the period the client
  // asked for until the client runs, also while another client holds the
  // graph at a period of its own; so there the client runs from here on,
  // and the period is that of its first cycle (or, should none come within
  // first_cycle_deadline, the layer's answer). Owner's thread.
  jack_nframes_t running_period() {
    if (!jack_is_pipewire() || (!active_ && !activate())) return jack_get_buffer_size(client_);
    const auto deadline = std::chrono::steady_clock::now() + first_cycle_deadline;
    jack_nframes_t period = 0;
    while ((period = first_period_.load(std::memory_order_relaxed)) == 0 &&
           !server_gone_.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return period != 0 ? period : jack_get_buffer_size(client_);
  }

  // JACK's process thread: a cycle touches the streams and the callback
  // only inside the open gate (process_gate.hpp). Real-time safe.
  static int process_entry(jack_nframes_t nframes, void* self) {
    auto& driver = *static_cast<JackDriver*>(self);
    if (driver.first_period_.load(std::memory_order_relaxed) == 0) {
      driver.first_period_.store(nframes, std::memory_order_relaxed);
    }
    if (driver.gate_.enter()) driver.process(nframes);
    driver.gate_.leave();
    return 0;
  }

  // The server's notice of a new period, on a thread of the JACK library's
  // (not the process thread), before or while cycles of the new period
  // come; those find no usable streams and stay silent until the host has
  // re-created them. Not real-time safe (takes a lock).
  static int buffer_size_entry(jack_nframes_t nframes, void* self) {
    auto& driver = *static_cast<JackDriver*>(self);
    if (period_test_seams::period_notices_lost()) return 0;
    const jack_nframes_t prepared = driver.prepared_frames_.load();
    if (prepared != 0 && nframes != prepared) driver.request_reset();
    return 0;
  }

  // The server's notice of a new sample rate; as for a new period.
  static int sample_rate_entry(jack_nframes_t rate, void* self) {
    auto& driver = *static_cast<JackDriver*>(self);
    if (period_test_seams::period_notices_lost()) return 0;
    const jack_nframes_t prepared = driver.prepared_rate_.load();
    if (prepared != 0 && rate != prepared) driver.request_reset();
    return 0;
  }

  // The server's notices of ports and connections, on JACK's notice thread.
  static void port_registration_entry(jack_port_id_t port, int registered, void* self) {
    static_cast<JackDriver*>(self)->keeper_.port_registered(port, registered != 0);
  }
  static void port_connect_entry(jack_port_id_t a, jack_port_id_t b, int connected, void* self) {
    static_cast<JackDriver*>(self)->keeper_.ports_connected(a, b, connected != 0);
  }

  static void shutdown_entry(void* self) {
    static_cast<JackDriver*>(self)->server_gone_.store(true);
  }

  // JACK's process thread. Real-time safe: no lock, no allocation.
  void process(jack_nframes_t nframes) noexcept {
    const bool usable = callback_ && nframes == frames_;
    if (!usable) {
      // A period other than the prepared one: stay silent and do not call
      // back. Counted, so the watchdog re-creates the buffers should the
      // server's notice of the change never come.
      if (callback_) cycles_off_period_.fetch_add(1, std::memory_order_relaxed);
      for (auto* port : output_.ports) {
        std::fill_n(static_cast<float*>(jack_port_get_buffer(port, nframes)), nframes, 0.0F);
      }
      return;
    }
    const std::int64_t index = next_index_;
    next_index_ ^= 1;
    for (std::size_t c = 0; c < input_.ports.size(); ++c) {
      const auto* source = static_cast<const float*>(jack_port_get_buffer(input_.ports[c], nframes));
      std::int32_t* half = input_.halves[c][static_cast<std::size_t>(index)];
      for (jack_nframes_t i = 0; i < nframes; ++i) half[i] = float_to_int(source[i]);
    }
    callback_(index);
    for (std::size_t c = 0; c < output_.ports.size(); ++c) {
      auto* target = static_cast<float*>(jack_port_get_buffer(output_.ports[c], nframes));
      const std::int32_t* half = output_.halves[c][static_cast<std::size_t>(index)];
      for (jack_nframes_t i = 0; i < nframes; ++i) {
        target[i] = static_cast<float>(half[i]) * int_to_float;
      }
    }
  }

  StepName step(const char* what) const { return {what, client_name, server_}; }

  jack_client_t* client_;
  std::string server_;
  std::string period_asked_;  // for the log: "256", "PIPEWIRE_QUANTUM=128/48000", "none"
  bool ask_jam_period_;       // on PipeWire without the member's own setting
  jack_nframes_t frames_ = 0;
  jack_nframes_t rate_ = 0;  // the server's rate when the streams were made
  // frames_ and rate_ for the server's notices: 0 while no streams are
  // prepared, re_creating while they are being re-created (any notice then
  // asks for another reset).
  static constexpr jack_nframes_t re_creating = 0xFFFFFFFF;
  std::atomic<jack_nframes_t> prepared_frames_{0};
  std::atomic<jack_nframes_t> prepared_rate_{0};
  // Cycles the process thread left silent for a period other than frames_;
  // only the count matters, so relaxed.
  std::atomic<std::uint32_t> cycles_off_period_{0};
  bool was_off_ = false;     // the watchdog's last look found the driver off
  bool connected_ = false;   // the default connections were made
  std::mutex reset_request_mutex_;  // the owner's thread and the notices' thread
  direct_asio::ResetRequest reset_request_;
  Direction input_;
  Direction output_;
  direct_asio::BufferSwitchCallback callback_;
  std::int64_t next_index_ = 0;
  bool active_ = false;
  std::atomic<bool> server_gone_{false};
  ProcessGate gate_;
  // The period of the first process cycle after activation, 0 before it;
  // the watch (a thread of its own) logs it, and when it takes long. Only
  // the value itself is read, so relaxed.
  std::atomic<jack_nframes_t> first_period_{0};
  std::unique_ptr<StepWatch> first_cycle_watch_;
  // Takes notices until the client is closed, in the destructor's body.
  ConnectionKeeper keeper_;
};

}  // namespace

std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> open_jack_driver(
    const std::string& server) {
  using direct_asio::LoadError;
  if (driver_loaded.exchange(true)) {
    return std::unexpected(LoadError{LoadError::Kind::DriverAlreadyExists});
  }
  DriverClient opened = open_driver_client(server);
  if (opened.client == nullptr) {
    driver_loaded.store(false);
    return std::unexpected(LoadError{LoadError::Kind::LoadDriverFailed});
  }
  return std::make_unique<JackDriver>(std::move(opened), server);
}

}  // namespace ruvane::platform
