/*
 * Implements the scripted ASIO fake: FakeHost lists and loads drivers from the control's scripts,
 * and each FakeDriver follows a copy of its script, records each call through the shared
 * FakeAsioControl and hands the control its callback, reset request and channel buffers. The
 * control keeps all shared state behind two locks: mutex_ for events, overrides, halves, hooks and
 * the reset request, and callback_mutex_ for the callback and its index, so a switch from the test
 * thread and one from the pacer thread never overlap. Changes a test makes to buffer size or rate
 * reach a driver only at its next prepare_output or recreate_streams, through frames_for and
 * rate_for. The callback reaches the control only when start follows register_callback; stop,
 * release_streams, recreate_streams and the destructor clear it again.
 */
#include "support/fake_asio_host.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace ruvane::test_support {
namespace {

using direct_asio::AsioErrorKind;
using direct_asio::AsioStream;
using direct_asio::AsioStreams;
using direct_asio::ChannelHalves;

class FakeDriver final : public direct_asio::AsioDriver {
 public:
  FakeDriver(std::shared_ptr<FakeAsioControl> control, FakeDriverScript script)
      : control_(std::move(control)), script_(std::move(script)) {}

  // Clears whatever callback and reset request the control holds, so none outlives the driver;
  // "release NAME" is the last event it records.
  ~FakeDriver() override {
    control_->clear_callback();
    control_->set_reset_request(nullptr);
    control_->record("release " + script_.name);
  }

  std::expected<direct_asio::ChannelCounts, AsioErrorKind> channels() override {
    control_->record("channels " + script_.name);
    ++channel_queries_;
    // channels_error is checked first and fails every query; second_channels_error lets the first
    // query succeed: with both unset except the second, call 1 returns the counts and call 2 the
    // error.
    if (script_.channels_error) return std::unexpected(*script_.channels_error);
    if (channel_queries_ > 1 && script_.second_channels_error) {
      return std::unexpected(*script_.second_channels_error);
    }
    return script_.counts;
  }

  std::expected<AsioStream, AsioErrorKind> prepare_output_stream(std::size_t count) override {
    control_->record(fmt::format("prepare_output {} {}", script_.name, count));
    if (script_.output_error) return std::unexpected(*script_.output_error);
    // The size is read here, so a change made before preparing is used; prepare_input reuses
    // frames_ from this call, so the output stream must be prepared first.
    frames_ = control_->frames_for(script_);
    return AsioStream{allocate(outputs_, count), frames_};
  }

  std::expected<AsioStreams, AsioErrorKind> prepare_input_stream(AsioStream output,
                                                                 std::size_t count) override {
    control_->record(fmt::format("prepare_input {} {}", script_.name, count));
    if (script_.input_error) return std::unexpected(*script_.input_error);
    // The halves of both streams go to the control so a test can fill or read the buffers a buffer
    // switch works on.
    AsioStreams streams{AsioStream{allocate(inputs_, count), frames_}, std::move(output)};
    control_->set_halves(streams.input->channels, streams.output->channels);
    return streams;
  }

  std::expected<double, AsioErrorKind> sample_rate() override {
    control_->record("rate " + script_.name);
    if (script_.rate_error) return std::unexpected(*script_.rate_error);
    return control_->rate_for(script_);
  }

  direct_asio::BufferSizeRange buffer_size_range() override {
    // Built from the script's frames, not from a changed size: with the default 256 this gives 64,
    // 2048, 256 and 1.
    return {script_.frames / 4, script_.frames * 8, script_.frames, 1};
  }

  void register_callback(direct_asio::BufferSwitchCallback callback) override {
    control_->record("register " + script_.name);
    // Held back until start, so a registered but unstarted driver leaves has_callback false.
    pending_ = std::move(callback);
  }

  std::expected<void, AsioErrorKind> start() override {
    control_->record("start " + script_.name);
    if (script_.start_error) return std::unexpected(*script_.start_error);
    // On a start error the callback stays pending, so a later successful start still installs it.
    if (pending_) control_->set_callback(std::move(*pending_));
    pending_.reset();
    return {};
  }

  void stop() override {
    control_->record("stop " + script_.name);
    // Waits for thaw_stop first, so while stops are frozen the callback stays installed and
    // switches go on; the pacer is then stopped before the callback is dropped.
    control_->wait_while_stop_frozen();
    control_->pause_callbacks();
    control_->clear_callback();
  }

  void release_streams() override {
    control_->record("release_streams " + script_.name);
    control_->clear_callback();
  }

  void register_reset_request(direct_asio::ResetRequest request) override {
    control_->set_reset_request(std::move(request));
  }

  std::expected<AsioStreams, AsioErrorKind> recreate_streams() override {
    // The size is read before the hook runs, so a change made inside the hook is not seen by this
    // re-creation: it records the old size and the new one waits for the next reset.
    frames_ = control_->frames_for(script_);
    if (auto during = control_->take_recreate_hook()) during();
    control_->record(fmt::format("recreate {} {}", script_.name, frames_));
    control_->clear_callback();
    // The callback is already gone when this fails, and the old buffers are kept.
    if (script_.recreate_error) return std::unexpected(*script_.recreate_error);
    // Channel counts carry over from the previous streams; clearing frees the old blocks, so
    // halves taken earlier from input_halves or output_halves must not be used after a
    // re-creation.
    const std::size_t in = inputs_.size();
    const std::size_t out = outputs_.size();
    inputs_.clear();
    outputs_.clear();
    AsioStreams streams{AsioStream{allocate(inputs_, in), frames_}, AsioStream{allocate(outputs_, out), frames_}};
    control_->set_halves(streams.input->channels, streams.output->channels);
    return streams;
  }

  direct_asio::DriverPresence presence() override { return control_->presence_for(script_); }
  bool missed_a_change() override { return control_->take_missed_change(); }

 private:
  // Each channel gets one zeroed block of 2 * frames_ samples split into two halves: with 256
  // frames a 512-sample block with halves at offsets 0 and 256. Growing storage moves the inner
  // vectors, which leaves their data in place, so earlier halves stay valid until storage is
  // cleared.
  std::vector<ChannelHalves> allocate(std::vector<std::vector<std::int32_t>>& storage,
                                      std::size_t count) {
    std::vector<ChannelHalves> halves;
    for (std::size_t c = 0; c < count; ++c) {
      auto& block = storage.emplace_back(2 * static_cast<std::size_t>(frames_), 0);
      halves.push_back({block.data(), block.data() + frames_});
    }
    return halves;
  }

  std::shared_ptr<FakeAsioControl> control_;
  FakeDriverScript script_;
  // Counts channels() calls, so second_channels_error can start from the second one.
  int channel_queries_ = 0;
  std::int64_t frames_ = 0;  // of the prepared streams
  std::vector<std::vector<std::int32_t>> inputs_;
  std::vector<std::vector<std::int32_t>> outputs_;
  std::optional<direct_asio::BufferSwitchCallback> pending_;
};

class FakeHost final : public direct_asio::AsioHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeAsioControl> control) : control_(std::move(control)) {}

  std::vector<std::string> driver_names() override {
    // A failing scan is thrown, not returned as an error value.
    if (control_->listing_fails()) throw std::runtime_error("driver list unavailable");
    std::vector<std::string> names;
    for (const auto& script : control_->scripts()) names.push_back(script.name);
    return names;
  }

  std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> load_driver(
      std::string_view name) override {
    control_->record("load " + std::string(name));
    // The first script with a matching name wins; an unknown name still records "load NAME" and
    // then fails with LoadDriverFailed.
    for (const auto& script : control_->scripts()) {
      if (script.name != name) continue;
      if (script.load_error) return std::unexpected(*script.load_error);
      // Each load copies the script, so per-driver state such as the channel query count starts
      // fresh.
      return std::make_unique<FakeDriver>(control_, script);
    }
    return std::unexpected(direct_asio::LoadError{direct_asio::LoadError::Kind::LoadDriverFailed});
  }

 private:
  std::shared_ptr<FakeAsioControl> control_;
};

}  // namespace

std::shared_ptr<FakeAsioControl> FakeAsioControl::create(std::vector<FakeDriverScript> drivers) {
  // The constructor is private, so every control lives in a shared_ptr, which make_host needs for
  // shared_from_this.
  return std::shared_ptr<FakeAsioControl>(new FakeAsioControl(std::move(drivers)));
}

FakeAsioControl::FakeAsioControl(std::vector<FakeDriverScript> drivers)
    : scripts_(std::move(drivers)) {}

// Stops and joins the pacer thread, whose loop uses this object.
FakeAsioControl::~FakeAsioControl() { pause_callbacks(); }

direct_asio::MakeAsioHost FakeAsioControl::make_host() {
  // The factory holds only a weak reference, so it keeps no control alive; calling it after the
  // control is gone throws.
  std::weak_ptr<FakeAsioControl> weak = shared_from_this();
  return [weak]() -> std::unique_ptr<direct_asio::AsioHost> {
    auto control = weak.lock();
    if (!control) throw std::runtime_error("fake host control is gone");
    ++control->hosts_made_;
    return std::make_unique<FakeHost>(control);
  };
}

std::vector<std::string> FakeAsioControl::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeAsioControl::wait_for_event(const std::string& event,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate scans the whole list, so an event recorded before the wait began also counts.
  return changed_.wait_for(lock, timeout, [&] {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  });
}

void FakeAsioControl::record(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

// The change is made under the lock, but the request is called after it is released, since a
// handler that reaches frames_for or record on this thread would otherwise block on mutex_.
bool FakeAsioControl::change_and_request_reset(const std::function<void()>& change) {
  direct_asio::ResetRequest request;
  {
    std::lock_guard lock(mutex_);
    change();
    request = reset_request_;
  }
  if (!request) return false;
  request();
  return true;
}

bool FakeAsioControl::change_buffer_size(std::int64_t frames) {
  return change_and_request_reset([&] { changed_frames_ = frames; });
}

void FakeAsioControl::change_buffer_size_unnoticed(std::int64_t frames) {
  std::lock_guard lock(mutex_);
  changed_frames_ = frames;
  // The driver reports this once, through missed_a_change and take_missed_change.
  missed_change_ = true;
}

bool FakeAsioControl::change_sample_rate(double rate) {
  return change_and_request_reset([&] { changed_rate_ = rate; });
}

void FakeAsioControl::during_next_recreate(std::function<void()> during) {
  std::lock_guard lock(mutex_);
  recreate_hook_ = std::move(during);
}

std::function<void()> FakeAsioControl::take_recreate_hook() {
  std::lock_guard lock(mutex_);
  // Exchanged with null, so the hook runs for one re-creation only.
  return std::exchange(recreate_hook_, nullptr);
}

void FakeAsioControl::set_presence(direct_asio::DriverPresence presence) {
  std::lock_guard lock(mutex_);
  presence_ = presence;
}

void FakeAsioControl::freeze_stop() {
  std::lock_guard lock(mutex_);
  stop_frozen_ = true;
}

void FakeAsioControl::thaw_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_frozen_ = false;
  }
  // Wakes wait_while_stop_frozen, which waits on the same condition variable as wait_for_event.
  changed_.notify_all();
}

void FakeAsioControl::wait_while_stop_frozen() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !stop_frozen_; });
}

double FakeAsioControl::rate_for(const FakeDriverScript& script) const {
  std::lock_guard lock(mutex_);
  // Zero means no override, so a test cannot change the rate or size to 0.
  return changed_rate_ != 0 ? changed_rate_ : script.rate;
}

direct_asio::DriverPresence FakeAsioControl::presence_for(const FakeDriverScript& script) const {
  std::lock_guard lock(mutex_);
  return presence_.value_or(script.presence);
}

bool FakeAsioControl::take_missed_change() {
  std::lock_guard lock(mutex_);
  return std::exchange(missed_change_, false);
}

std::int64_t FakeAsioControl::frames_for(const FakeDriverScript& script) const {
  std::lock_guard lock(mutex_);
  return changed_frames_ != 0 ? changed_frames_ : script.frames;
}

void FakeAsioControl::set_reset_request(direct_asio::ResetRequest request) {
  std::lock_guard lock(mutex_);
  reset_request_ = std::move(request);
}

bool FakeAsioControl::has_callback() const {
  std::lock_guard lock(callback_mutex_);
  return callback_.has_value();
}

bool FakeAsioControl::buffer_switch(std::int64_t index) {
  std::lock_guard lock(callback_mutex_);
  // The lock is held while the callback runs, which keeps it from overlapping the pacer; a
  // callback that calls has_callback, set_callback or clear_callback on this thread would block on
  // it.
  if (!callback_) return false;
  (*callback_)(index);
  return true;
}

void FakeAsioControl::set_callback(direct_asio::BufferSwitchCallback callback) {
  std::lock_guard lock(callback_mutex_);
  callback_ = std::move(callback);
  // Each new callback starts at index 0.
  next_index_ = 0;
}

void FakeAsioControl::clear_callback() {
  std::lock_guard lock(callback_mutex_);
  callback_.reset();
}

void FakeAsioControl::run_callbacks(std::chrono::microseconds period) {
  // Ends any earlier pacer first; assigning to a joinable std::thread would terminate the program.
  pause_callbacks();
  pacing_.store(true);
  pacer_ = std::thread([this, period] {
    auto next = std::chrono::steady_clock::now();
    while (pacing_.load()) {
      // Deadlines are accumulated rather than measured from the callback's end, so timing does not
      // drift: with 5 ms and a 1 ms callback, switches still come at 5, 10, 15 ms.
      next += period;
      std::this_thread::sleep_until(next);
      // The lock is taken only after the sleep, so clearing the callback never waits a whole
      // period.
      std::lock_guard lock(callback_mutex_);
      if (callback_) {
        (*callback_)(next_index_);
        // Alternates 0 and 1, the two halves of each channel.
        next_index_ ^= 1;
      }
    }
  });
}

void FakeAsioControl::pause_callbacks() {
  pacing_.store(false);
  // Joining from the pacer thread itself would fail; otherwise the thread ends within about one
  // period of pacing_ turning false.
  if (pacer_.joinable() && pacer_.get_id() != std::this_thread::get_id()) pacer_.join();
}

void FakeAsioControl::set_halves(std::vector<ChannelHalves> inputs,
                                 std::vector<ChannelHalves> outputs) {
  std::lock_guard lock(mutex_);
  input_halves_ = std::move(inputs);
  output_halves_ = std::move(outputs);
}

std::vector<ChannelHalves> FakeAsioControl::input_halves() const {
  std::lock_guard lock(mutex_);
  return input_halves_;
}

std::vector<ChannelHalves> FakeAsioControl::output_halves() const {
  std::lock_guard lock(mutex_);
  return output_halves_;
}

}  // namespace ruvane::test_support
