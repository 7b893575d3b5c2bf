#pragma once
// The direct ASIO host: for one audio run, on the audio thread
// "ruvane-asio", raise the thread's priority, open the first driver that
// runs in full duplex, hand the buffer-switch callback to it, start it and
// watch every 500 ms that it keeps calling back, until the run flag is
// cleared or the driver dies (watchdog.hpp). A driver whose buffer size or
// rate changes asks for a reset, and the run goes on at the new size and
// rate; a driver that pauses while it is still there is waited for. Also
// the sorted driver list for the scan.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "direct_asio/host_layer.hpp"
#include "direct_asio/reset_requests.hpp"
#include "direct_asio/watchdog.hpp"
#include "ringbuf/ring_buffer.hpp"

namespace ruvane::direct_asio {

// Everything start_audio prepares for one run.
struct FullDuplexInputs {
  ringbuf::RingProducer monitor_producer;
  ringbuf::RingConsumer monitor_consumer;
  std::optional<ringbuf::RingProducer> capture_producer;
  std::optional<ringbuf::RingConsumer> playback_consumer;

  // The engine's words, used by address; the engine outlives the run.
  std::atomic<std::uint32_t>* peak;          // f32 bits, callback writes
  const std::atomic<std::uint32_t>* volume;  // f32 bits, callback reads
  std::atomic<std::uint32_t>* buffer_size;   // written here
  std::atomic<std::uint32_t>* sample_rate;   // written here
  std::atomic<std::uint32_t>* recv_buf;
  std::atomic<std::uint32_t>* send_buf;
  std::atomic<std::uint32_t>* skipped;

  // The run flag, behind the run's gate (run_gate.hpp): the watchdog runs
  // while it is set, and everything the run writes into the engine (the
  // words above, driver_in_use, asio_error, what the callback writes) goes
  // through the gate, so a stopped run writes nothing more.
  std::shared_ptr<audio_engine::RunGate> audio_running;
  audio_engine::SharedWord buffer_frames;
  std::shared_ptr<audio_engine::NetCounters> counters;
  std::shared_ptr<audio_engine::LatencyTestState> latency;
  audio_engine::SharedWord channels;
  std::optional<std::string> preferred_driver;
  audio_engine::SharedText driver_in_use;  // set to the driver that opened
  // The engine's asio_error, used by address: set to the watchdog's warning
  // when a stall or a failed callback ends the run, so the member sees that
  // the driver is gone, and while a pause lasts. The next start_audio
  // clears it.
  Guarded<audio_engine::OptionalText>* asio_error;
};

// One run: returns when the run ends (stop, stall, failed callback or a
// reset the driver could not carry out) with success, or with the error
// text when no driver could be started. A stall or a failed callback also
// leaves the watchdog's warning in the engine's asio_error; so does a
// pause, until the calls come back. A run stopped before its driver starts
// releases the driver and ends with success; once stopped, its callback
// plays silence and touches nothing else. Runs on "ruvane-asio"; blocks;
// not real-time safe. `wait` is called between two watchdog checks (tests
// step time with it).
std::expected<void, std::string> run_full_duplex(FullDuplexInputs inputs,
                                                 const MakeAsioHost& make_host,
                                                 const WatchdogWait& wait = wait_watchdog_period);

// The body of "ruvane-asio": runs run_full_duplex; a failure is logged
// ("ASIO full-duplex failed") and its text stored into `start_error`.
void asio_thread_main(FullDuplexInputs inputs, MakeAsioHost make_host,
                      audio_engine::SharedText start_error);

// The installed drivers in the order they would be tried without a
// preferred driver. Never loads a driver, logs nothing. Any thread.
std::vector<std::string> list_drivers(const MakeAsioHost& make_host);

// The body of list_asio_drivers' helper thread.
std::vector<std::string> asio_scan_thread_main(const MakeAsioHost& make_host);

// Hz as the engine stores it: truncated toward zero; negative and NaN give
// 0, anything above the u32 range gives 4294967295.
std::uint32_t sample_rate_word(double rate) noexcept;

}  // namespace ruvane::direct_asio
