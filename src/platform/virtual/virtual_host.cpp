/*
 * Simulates an ASIO driver whose buffer switches come from a timing thread instead of hardware.
 * VirtualHost hands out a VirtualDriver only for the virtual driver's name. The driver's prepare
 * calls lay out double buffers, and start() launches run(). Every 256 frames at 48 kHz, run()
 * writes the tone into the current input half when the level is above zero, then calls the
 * registered callback with that half's index, alternating 0 and 1. stop() clears running_ and
 * joins the thread; release_streams() and recreate_streams() call it before touching buffers or
 * the callback. VirtualDeviceLister reports that one name as the only device.
 */
#include "platform/virtual/virtual_host.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/default_scheduling.hpp"

namespace ruvane::platform {
namespace {

using direct_asio::AsioErrorKind;
using direct_asio::AsioStream;
using direct_asio::AsioStreams;
using direct_asio::ChannelHalves;

// The only period length; buffer_size_range reports it in each of its size fields, so no other
// size can be chosen.
constexpr std::int64_t frames = 256;
constexpr double rate = 48000.0;
constexpr std::int64_t channel_count = 2;

class VirtualDriver final : public direct_asio::AsioDriver {
 public:
  // `tone_level`: peak of the input tone, 0 for silent inputs.
  explicit VirtualDriver(float tone_level) : tone_level_(tone_level) {}
  ~VirtualDriver() override { stop(); }

  std::expected<direct_asio::ChannelCounts, AsioErrorKind> channels() override {
    return direct_asio::ChannelCounts{channel_count, channel_count};
  }

  std::expected<AsioStream, AsioErrorKind> prepare_output_stream(std::size_t count) override {
    // Each prepare lays the buffers out anew, replacing earlier halves and storage.
    output_halves_ = allocate(output_storage_, count);
    return AsioStream{output_halves_, frames};
  }

  std::expected<AsioStreams, AsioErrorKind> prepare_input_stream(AsioStream output,
                                                                 std::size_t count) override {
    // The output stream from prepare_output_stream passes through unchanged beside the new input
    // stream.
    input_halves_ = allocate(input_storage_, count);
    return AsioStreams{AsioStream{input_halves_, frames}, std::move(output)};
  }

  std::expected<double, AsioErrorKind> sample_rate() override { return rate; }

  direct_asio::BufferSizeRange buffer_size_range() override { return {frames, frames, frames, 0}; }

  void register_callback(direct_asio::BufferSwitchCallback callback) override {
    callback_ = std::move(callback);
  }

  std::expected<void, AsioErrorKind> start() override {
    // Set before the thread exists, so run()'s first loop check sees true.
    running_.store(true);
    clock_ = std::thread([this] { run(); });
    return {};
  }

  void stop() override {
    // run() checks the flag once per period, so the join can wait about one period (5.3 ms) plus
    // the callback's time.
    running_.store(false);
    if (clock_.joinable()) clock_.join();
  }

  void release_streams() override {
    stop();
    input_halves_.clear();
    output_halves_.clear();
    input_storage_.clear();
    output_storage_.clear();
  }

  // The virtual clock's period never changes: no reset is ever asked for,
  // and the buffers stay as they are.
  void register_reset_request(direct_asio::ResetRequest) override {}
  std::expected<AsioStreams, AsioErrorKind> recreate_streams() override {
    stop();
    // Without a callback, a later start() keeps switching halves but calls nothing until
    // register_callback is called again; the buffers keep their layout.
    callback_ = nullptr;
    return AsioStreams{AsioStream{input_halves_, frames}, AsioStream{output_halves_, frames}};
  }
  // Its clock never pauses, and nothing tells it apart from a dead one.
  direct_asio::DriverPresence presence() override { return direct_asio::DriverPresence::unknown; }
  bool missed_a_change() override { return false; }

 private:
  static std::vector<ChannelHalves> allocate(std::vector<std::int32_t>& storage, std::size_t count) {
    // One zeroed block of count × 2 × 256 samples: channel c owns samples c·512 to c·512+511, half
    // 0 the first 256, half 1 the next; two channels take 1024 samples.
    storage.assign(count * 2 * static_cast<std::size_t>(frames), 0);
    std::vector<ChannelHalves> halves;
    for (std::size_t c = 0; c < count; ++c) {
      std::int32_t* first = storage.data() + c * 2 * static_cast<std::size_t>(frames);
      halves.push_back({first, first + frames});
    }
    return halves;
  }

  // The next period of the input tone into every input's half `index`;
  // the phase runs on from half to half. On the driver's thread.
  void write_tone(std::int64_t index) {
    // Phase advance per frame: 2π·440/48000, about 0.0576 radians.
    constexpr double step = 2.0 * std::numbers::pi * input_tone_hz / rate;
    // Full scale is 2^31, so level 0.5 peaks near 1073741824; the clamp keeps level 1's positive
    // peak of 2147483648 inside int32.
    const double amplitude = static_cast<double>(tone_level_) * 2147483648.0;
    for (std::int64_t i = 0; i < frames; ++i) {
      const double value = std::clamp(amplitude * std::sin(tone_phase_), -2147483648.0, 2147483647.0);
      for (const ChannelHalves& channel : input_halves_) {
        channel[static_cast<std::size_t>(index)][i] = static_cast<std::int32_t>(value);
      }
      // Wrapping at 2π keeps the phase small, so sin keeps its precision over long runs.
      tone_phase_ = std::fmod(tone_phase_ + step, 2.0 * std::numbers::pi);
    }
  }

  // The driver's thread: one buffer switch per period, on a fixed grid of
  // the monotonic clock, after the input half is filled (or left silent).
  void run() {
    ::pthread_setname_np(::pthread_self(), "ruvane-virtual");
    reset_thread_scheduling();
    // 256 / 48000 s, about 5.333 ms, converted to the steady clock's own tick.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
    auto next = std::chrono::steady_clock::now() + period;
    std::int64_t index = 0;
    while (running_.load()) {
      std::this_thread::sleep_until(next);
      // Deadlines step from the first one, not from the wake time, so a late wake shortens the
      // next sleep instead of shifting the grid.
      next += period;
      if (tone_level_ > 0.0F) write_tone(index);
      if (callback_) callback_(index);
      // Alternates 0, 1, 0, 1 between the two halves.
      index ^= 1;
    }
  }

  const float tone_level_;
  double tone_phase_ = 0.0;
  std::vector<std::int32_t> input_storage_;
  std::vector<std::int32_t> output_storage_;
  std::vector<ChannelHalves> input_halves_;
  std::vector<ChannelHalves> output_halves_;
  direct_asio::BufferSwitchCallback callback_;
  std::atomic<bool> running_{false};
  std::thread clock_;
};

class VirtualHost final : public direct_asio::AsioHost {
 public:
  explicit VirtualHost(float tone_level) : tone_level_(tone_level) {}

  std::vector<std::string> driver_names() override { return {virtual_driver_name}; }

  std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> load_driver(
      std::string_view name) override {
    // Any other name fails with LoadDriverFailed.
    if (name != virtual_driver_name) {
      return std::unexpected(
          direct_asio::LoadError{direct_asio::LoadError::Kind::LoadDriverFailed});
    }
    return std::make_unique<VirtualDriver>(tone_level_);
  }

 private:
  float tone_level_;
};

class VirtualDeviceLister final : public audio_engine::AudioDeviceLister {
 public:
  std::optional<std::string> default_input_name() override { return virtual_driver_name; }
  std::optional<std::string> default_output_name() override { return virtual_driver_name; }
  std::optional<std::vector<audio_engine::DeviceEntry>> devices() override {
    return std::vector<audio_engine::DeviceEntry>{{virtual_driver_name, true, true}};
  }
};

}  // namespace

std::unique_ptr<direct_asio::AsioHost> make_virtual_host() {
  // Level 0 makes run() skip write_tone, so the inputs keep the zeros that allocate wrote.
  return std::make_unique<VirtualHost>(0.0F);
}

direct_asio::MakeAsioHost make_virtual_host_with_input_tone(float level) {
  // Each call of the returned maker builds a fresh host with the captured level.
  return [level] { return std::make_unique<VirtualHost>(level); };
}

std::shared_ptr<audio_engine::AudioDeviceLister> make_virtual_device_lister() {
  return std::make_shared<VirtualDeviceLister>();
}

}  // namespace ruvane::platform
