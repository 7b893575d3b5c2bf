#pragma once
// A scripted ASIO host layer for tests. Each driver follows its script
// (fails to load, reports no channels, fails to prepare or to start, ...);
// the control records every operation in order and lets the test call the
// registered buffer switch by hand, or from a paced thread of its own.
//
// The control may be used from any thread; buffer switches are never made
// by two threads at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "direct_asio/host_layer.hpp"

namespace ruvane::test_support {

struct FakeDriverScript {
  std::string name{};
  std::optional<direct_asio::LoadError> load_error = std::nullopt;
  direct_asio::ChannelCounts counts{2, 2};
  std::optional<direct_asio::AsioErrorKind> channels_error = std::nullopt;         // every query
  std::optional<direct_asio::AsioErrorKind> second_channels_error = std::nullopt;  // from the second query on
  std::optional<direct_asio::AsioErrorKind> output_error = std::nullopt;
  std::optional<direct_asio::AsioErrorKind> input_error = std::nullopt;
  std::optional<direct_asio::AsioErrorKind> rate_error = std::nullopt;
  double rate = 48000.0;
  std::int64_t frames = 256;
  std::optional<direct_asio::AsioErrorKind> start_error = std::nullopt;
  std::optional<direct_asio::AsioErrorKind> recreate_error = std::nullopt;
  direct_asio::DriverPresence presence = direct_asio::DriverPresence::unknown;
};

class FakeAsioControl : public std::enable_shared_from_this<FakeAsioControl> {
 public:
  static std::shared_ptr<FakeAsioControl> create(std::vector<FakeDriverScript> drivers);
  ~FakeAsioControl();

  // A host factory for the engine; every call makes one host object.
  direct_asio::MakeAsioHost make_host();
  int hosts_made() const { return hosts_made_.load(); }
  // Listing drivers throws (a failing scan).
  void fail_listing() { fail_listing_.store(true); }

  // Operations in order: "load NAME", "channels NAME", "prepare_output NAME
  // N", "prepare_input NAME N", "rate NAME", "register NAME", "start NAME",
  // "stop NAME", "release_streams NAME", "recreate NAME FRAMES", "release
  // NAME".
  std::vector<std::string> events() const;
  // Waits until an event equal to `event` was recorded.
  bool wait_for_event(const std::string& event, std::chrono::milliseconds timeout) const;

  // Whether a started driver holds a callback.
  bool has_callback() const;
  // One buffer switch with `index` on the calling thread; false when no
  // callback is registered.
  bool buffer_switch(std::int64_t index);
  // Calls back every `period` from a thread of the control's (indexes 0, 1,
  // 0, ...) until pause_callbacks.
  void run_callbacks(std::chrono::microseconds period);
  void pause_callbacks();

  // The loaded driver's buffer size becomes `frames`, and the driver asks
  // its host for a reset (on the calling thread), as a driver does when its
  // audio server changes its period. False when no reset request is
  // registered.
  bool change_buffer_size(std::int64_t frames);
  // The loaded driver's buffer size becomes `frames` without a reset
  // request: the notice is lost. The driver says it missed a change at the
  // watchdog's next look.
  void change_buffer_size_unnoticed(std::int64_t frames);
  // The loaded driver's rate becomes `rate` and it asks for a reset.
  bool change_sample_rate(double rate);
  // Runs `during` while the next re-creation of the streams is under way,
  // after the driver has read its buffer size (a notice that comes then).
  void during_next_recreate(std::function<void()> during);
  // The presence the driver reports from now on (the script's until set).
  void set_presence(direct_asio::DriverPresence presence);
  // From now on a driver's stop() is held, its callback still registered,
  // until thaw_stop(): as a JACK driver's stop waits for a frozen server.
  void freeze_stop();
  void thaw_stop();
  // Used by the fake's drivers: waits while stops are held.
  void wait_while_stop_frozen() const;

  // The buffer size the drivers prepare at: the script's until changed.
  std::int64_t frames_for(const FakeDriverScript& script) const;
  double rate_for(const FakeDriverScript& script) const;
  direct_asio::DriverPresence presence_for(const FakeDriverScript& script) const;
  // Whether a change went unnoticed since the last call; forgets it.
  bool take_missed_change();
  // The hook set by during_next_recreate, taken (empty if none).
  std::function<void()> take_recreate_hook();
  void set_reset_request(direct_asio::ResetRequest request);

  // The halves handed out by the last driver prepared.
  std::vector<direct_asio::ChannelHalves> input_halves() const;
  std::vector<direct_asio::ChannelHalves> output_halves() const;

  // Used by the fake's own host and drivers.
  const std::vector<FakeDriverScript>& scripts() const { return scripts_; }
  void record(std::string event);
  void set_callback(direct_asio::BufferSwitchCallback callback);
  void clear_callback();
  void set_halves(std::vector<direct_asio::ChannelHalves> inputs,
                  std::vector<direct_asio::ChannelHalves> outputs);
  bool listing_fails() const { return fail_listing_.load(); }

 private:
  explicit FakeAsioControl(std::vector<FakeDriverScript> drivers);
  // Makes `change` under the lock, then calls the driver's reset request
  // (on the calling thread); false when none is registered.
  bool change_and_request_reset(const std::function<void()>& change);

  const std::vector<FakeDriverScript> scripts_;
  std::atomic<int> hosts_made_{0};
  std::atomic<bool> fail_listing_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<direct_asio::ChannelHalves> input_halves_;
  std::vector<direct_asio::ChannelHalves> output_halves_;
  std::int64_t changed_frames_ = 0;  // 0: the script's
  double changed_rate_ = 0;          // 0: the script's
  std::optional<direct_asio::DriverPresence> presence_;
  bool missed_change_ = false;
  std::function<void()> recreate_hook_;
  direct_asio::ResetRequest reset_request_;
  bool stop_frozen_ = false;

  mutable std::mutex callback_mutex_;  // held while the callback runs
  std::optional<direct_asio::BufferSwitchCallback> callback_ = std::nullopt;
  std::int64_t next_index_ = 0;

  std::atomic<bool> pacing_{false};
  std::thread pacer_;
};

}  // namespace ruvane::test_support
