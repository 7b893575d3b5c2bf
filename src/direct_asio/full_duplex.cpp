#include "direct_asio/full_duplex.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "direct_asio/buffer_switch.hpp"
#include "direct_asio/driver_order.hpp"
#include "log/log.hpp"
#include "realtime/realtime_setup.hpp"

namespace ruvane::direct_asio {
namespace {

namespace targets = log::targets;

constexpr const char* no_drivers_text =
    "No ASIO drivers found. Install an ASIO driver for your audio interface.";
constexpr const char* no_full_duplex_text =
    "No ASIO driver could start full duplex audio. Check that your interface is connected and "
    "not in use by another app.";

// A driver that opened in full duplex, with its prepared streams.
struct OpenedDriver {
  std::string name;
  std::unique_ptr<AsioDriver> driver;
  AsioStreams streams;
};

std::size_t at_most_two(std::int64_t count) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 2));
}

// Tries one driver; on failure the line for the final error text. The
// driver's reset requests go to `resets` from the start.
std::expected<OpenedDriver, std::string> try_driver(AsioHost& host, const std::string& name,
                                                    ResetRequests& resets) {
  auto loaded = host.load_driver(name);
  if (!loaded) return std::unexpected(fmt::format("'{}': could not load ({})", name, loaded.error().name()));
  auto driver = std::move(*loaded);
  driver->register_reset_request([&resets] { resets.request(); });

  const auto counts = driver->channels();
  if (!counts) {
    return std::unexpected(
        fmt::format("'{}': no channels ({})", name, error_kind_name(counts.error())));
  }
  auto output = driver->prepare_output_stream(at_most_two(counts->outputs));
  if (!output) {
    return std::unexpected(
        fmt::format("'{}': playback unavailable ({})", name, error_kind_name(output.error())));
  }
  auto both = driver->prepare_input_stream(std::move(*output), at_most_two(counts->inputs));
  if (!both) {
    driver->release_streams();
    return std::unexpected(
        fmt::format("'{}': full duplex unavailable ({})", name, error_kind_name(both.error())));
  }
  return OpenedDriver{name, std::move(driver), std::move(*both)};
}

void release(std::unique_ptr<AsioDriver>& driver) {
  driver->release_streams();
  driver.reset();
}

std::vector<ChannelHalves> halves_of(const std::optional<AsioStream>& stream) {
  return stream ? stream->channels : std::vector<ChannelHalves>{};
}

// Frames per half of a driver's streams: the input's, else the output's.
std::uint64_t frames_of(const AsioStreams& streams) {
  const auto& source = streams.input ? streams.input : streams.output;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(source ? source->buffer_size : 0, 0));
}

std::uint32_t frames_word(std::uint64_t frames) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 4294967295U));
}

// A stopped run's buffer switch: the output half goes silent, and nothing
// else is touched. Driver callback thread; real-time safe.
void play_silence(BufferSwitchState& state, std::int64_t index) noexcept {
  if (index != 0 && index != 1) return;
  for (const BufferHalves& channel : state.output_buffers) {
    std::fill_n(channel[static_cast<std::size_t>(index)], state.frames, 0);
  }
}

// Hands the state to the driver as its buffer-switch callback, behind the
// run's gate. The state and the gate stay the run's: they outlive the
// driver's use of them.
void register_state(AsioDriver& driver, BufferSwitchState& state, audio_engine::RunGate& run) {
  driver.register_callback([&state, &run](std::int64_t index) noexcept {
    if (run.enter()) {
      asio_buffer_switch(state, index);
    } else {
      play_silence(state, index);
    }
    run.leave();
  });
}

// A block of the bandmate's stream must fit the playback ring, or it is
// never played: a buffer above 2048 frames cannot play a stereo session,
// one above 4096 frames no session at all. Says so in the log.
void warn_if_unplayable(std::uint64_t frames) {
  if (frames > engine_ring_capacity) {
    log::warn(targets::direct_asio,
              "ASIO buffer too long to play the bandmate: choose 2048 frames or fewer",
              {{"buffer_size", frames}});
  } else if (2 * frames > engine_ring_capacity) {
    log::warn(targets::direct_asio,
              "ASIO buffer too long to play the bandmate in stereo: choose 2048 frames or fewer",
              {{"buffer_size", frames}});
  }
}

// The engine's words that follow the driver's buffer size and rate,
// written through the run's gate.
struct DriverWords {
  audio_engine::RunGate& run;
  std::atomic<std::uint32_t>& buffer_size;
  std::atomic<std::uint32_t>& sample_rate;
};

// The answer to a reset request: the driver re-creates its buffers at its
// new size, the callback's state takes them and the rate, the engine's
// buffer size and rate follow, and the driver starts again. The stream
// itself (rings, peer, sender, receiver) goes on untouched. The audio
// thread; not real-time safe.
bool reset_driver(AsioDriver& driver, BufferSwitchState& state, const DriverWords& words) {
  auto streams = driver.recreate_streams();
  if (!streams) {
    log::warn(targets::direct_asio, "ASIO buffers could not be re-created",
              {{"error", error_kind_name(streams.error())}});
    return false;
  }
  const std::uint64_t frames = frames_of(*streams);
  if (frames < 1) return false;
  state.use_buffers(halves_of(streams->input), halves_of(streams->output), frames);
  words.run.write([&] { words.buffer_size.store(frames_word(frames)); });
  // A failed query keeps the rate the run had.
  const auto rate = driver.sample_rate();
  if (rate) {
    state.click_detector.quiet_needed = quiet_frames_needed(*rate);
    words.run.write([&] { words.sample_rate.store(sample_rate_word(*rate)); });
  }
  register_state(driver, state, words.run);
  if (auto started = driver.start(); !started) {
    log::warn(targets::direct_asio, "ASIO start after a reset failed",
              {{"error", error_kind_name(started.error())}});
    return false;
  }
  log::info(targets::direct_asio, "ASIO buffers re-created",
            {{"buffer_size", frames}, {"sample_rate", std::uint64_t{words.sample_rate.load()}}});
  warn_if_unplayable(frames);
  return true;
}

}  // namespace

std::uint32_t sample_rate_word(double rate) noexcept {
  if (!(rate > 0.0)) return 0;  // also NaN
  if (rate >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(rate);
}

std::expected<void, std::string> run_full_duplex(FullDuplexInputs inputs,
                                                 const MakeAsioHost& make_host,
                                                 const WatchdogWait& wait) {
  realtime::setup_realtime_audio_thread();

  auto host = make_host();
  const auto names = host->driver_names();
  log::info(targets::direct_asio, "Available ASIO drivers", {{"drivers", names}});
  if (names.empty()) return std::unexpected(no_drivers_text);

  audio_engine::RunGate& run = *inputs.audio_running;
  // Declared before the driver, which may call it until it is released.
  ResetRequests resets;
  // stop_audio ends the watchdog's wait at once; it does not wait for it.
  const auto wake = run.wake_on_cut_off([&resets] { resets.end(); });
  std::optional<OpenedDriver> opened;
  std::vector<std::string> failures;
  for (const auto& name : sort_drivers(names, inputs.preferred_driver)) {
    if (!run.running()) break;
    log::info(targets::direct_asio, "Trying ASIO driver", {{"driver_name", name}});
    auto attempt = try_driver(*host, name, resets);
    if (attempt) {
      opened = std::move(*attempt);
      break;
    }
    failures.push_back(std::move(attempt.error()));
  }
  if (!opened && !run.running()) {
    log::info(targets::direct_asio, "ASIO stopped");
    return {};
  }
  if (!opened) {
    std::string text = no_full_duplex_text;
    for (const auto& line : failures) text += "\n" + line;
    return std::unexpected(std::move(text));
  }
  auto& driver = opened->driver;
  const auto& driver_name = opened->name;

  log::info(targets::direct_asio, "ASIO driver opened successfully", {{"driver_name", driver_name}});
  run.write([&] { *inputs.driver_in_use->lock() = driver_name; });

  const double rate = driver->sample_rate().value_or(44100.0);
  log::info(targets::direct_asio, "ASIO sample rate",
            {{"driver_name", driver_name}, {"sample_rate", rate}});

  const auto counts = driver->channels();
  if (!counts) {
    release(driver);
    return std::unexpected(std::string(error_kind_name(counts.error())));
  }
  log::info(targets::direct_asio, "ASIO channels",
            {{"ins", counts->inputs}, {"outs", counts->outputs}});

  const auto range = driver->buffer_size_range();
  log::info(targets::direct_asio, "ASIO buffer size range",
            {{"min_buf", range.min}, {"max_buf", range.max}, {"pref_buf", range.preferred}});

  auto input_buffers = halves_of(opened->streams.input);
  auto output_buffers = halves_of(opened->streams.output);
  const std::uint64_t frames = frames_of(opened->streams);

  run.write([&] {
    inputs.buffer_size->store(frames_word(frames));
    inputs.sample_rate->store(sample_rate_word(rate));
  });
  log::info(targets::direct_asio, "ASIO buffers ready",
            {{"buffer_size", frames},
             {"in_bufs", std::uint64_t{input_buffers.size()}},
             {"out_bufs", std::uint64_t{output_buffers.size()}}});

  auto state = std::make_unique<BufferSwitchState>(
      std::move(input_buffers), std::move(output_buffers), frames,
      BufferSwitchRings{std::move(inputs.monitor_producer), std::move(inputs.monitor_consumer),
                        std::move(inputs.capture_producer), std::move(inputs.playback_consumer)},
      BufferSwitchShared{inputs.counters, inputs.latency, inputs.channels, inputs.buffer_frames},
      EngineWords{inputs.peak, inputs.volume, inputs.recv_buf, inputs.send_buf, inputs.skipped},
      rate);
  const auto callback_count = state->callback_count;
  const auto callback_failed = state->callback_failed;
  register_state(*driver, *state, run);

  // Stopped while the driver was opening (a slow or frozen server): it is
  // let go without starting.
  if (!run.running()) {
    release(driver);
    log::info(targets::direct_asio, "ASIO stopped");
    return {};
  }
  if (auto started = driver->start(); !started) {
    release(driver);
    return std::unexpected(fmt::format("ASIO start: {}", error_kind_name(started.error())));
  }
  log::info(targets::direct_asio, "ASIO full-duplex running", {{"buffer_size", frames}});
  warn_if_unplayable(frames);

  const DriverWords words{run, *inputs.buffer_size, *inputs.sample_rate};
  const auto end = watch_callbacks(
      WatchedRun{run, *inputs.latency, *callback_count, *callback_failed, resets, *driver,
                 [&] { return reset_driver(*driver, *state, words); }, *inputs.asio_error},
      wait);

  // A dead driver is no success: the watchdog's warning becomes the
  // engine's ASIO error, which net_status and the jam screen show (unless
  // the run was stopped meanwhile: the engine is no longer its).
  const auto show = [&](const char* text) { run.write([&] { *inputs.asio_error->lock() = text; }); };
  if (end == WatchdogEnd::stalled) show(callback_stalled_text);
  if (end == WatchdogEnd::failed) show(callback_failed_text);
  if (end == WatchdogEnd::reset_failed) show(reset_failed_text);

  driver->stop();
  release(driver);
  if (end == WatchdogEnd::stalled || end == WatchdogEnd::reset_failed || callback_failed->load()) {
    log::error(targets::direct_asio,
               "ASIO driver was reset (buffer size change?). Restart the app to use new settings.");
  }
  log::info(targets::direct_asio, "ASIO stopped");
  return {};
}

void asio_thread_main(FullDuplexInputs inputs, MakeAsioHost make_host,
                      audio_engine::SharedText start_error) {
  auto outcome = run_full_duplex(std::move(inputs), make_host);
  if (!outcome) {
    log::error(targets::audio_engine, "ASIO full-duplex failed", {{"error", outcome.error()}});
    *start_error->lock() = std::move(outcome.error());
  }
}

std::vector<std::string> list_drivers(const MakeAsioHost& make_host) {
  auto host = make_host();
  return sort_drivers(host->driver_names(), std::nullopt);
}

std::vector<std::string> asio_scan_thread_main(const MakeAsioHost& make_host) {
  return list_drivers(make_host);
}

}  // namespace ruvane::direct_asio
