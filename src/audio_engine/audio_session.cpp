#include "audio_engine/audio_session.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "common/os_error.hpp"
#include "direct_asio/full_duplex.hpp"
#include "net_audio/peer_connection.hpp"

namespace ruvane::audio_engine {
namespace {

constexpr const char* audio_thread_name = "ruvane-asio";

}  // namespace

std::expected<void, std::string> start_audio(AudioEngineState& engine,
                                             const direct_asio::MakeAsioHost& make_host) {
  if (engine.running.load()) return {};

  auto [monitor_producer, monitor_consumer] = ringbuf::RingBuffer::create(engine_ring_request);
  auto [capture_producer, capture_consumer] = ringbuf::RingBuffer::create(engine_ring_request);
  auto [playback_producer, playback_consumer] = ringbuf::RingBuffer::create(engine_ring_request);

  // A peer session still open from the previous audio run ends as
  // disconnect_peer ends it (threads joined, socket and peer cell dropped),
  // so none keeps running without its flag in the engine. The next peer
  // session starts with the new rings.
  net_audio::end_peer_session(engine);

  auto run = std::make_shared<RunGate>(std::make_shared<std::atomic<bool>>(true));
  engine.audio_running.exchange(nullptr);
  auto start_error = std::make_shared<Guarded<OptionalText>>();
  const auto preferred = engine.preferred_driver.copy();
  engine.driver_in_use->exchange(std::nullopt);

  direct_asio::FullDuplexInputs inputs{
      .monitor_producer = std::move(monitor_producer),
      .monitor_consumer = std::move(monitor_consumer),
      .capture_producer = std::move(capture_producer),
      .playback_consumer = std::move(playback_consumer),
      .peak = &engine.peak,
      .volume = &engine.volume,
      .buffer_size = &engine.buffer_size,
      .sample_rate = &engine.sample_rate,
      .recv_buf = &engine.recv_buf,
      .send_buf = &engine.send_buf,
      .skipped = &engine.skipped,
      .audio_running = run,
      .buffer_frames = engine.buffer_frames,
      .counters = engine.counters,
      .latency = engine.latency,
      .channels = engine.channels,
      .preferred_driver = preferred,
      .driver_in_use = engine.driver_in_use,
      .asio_error = &engine.asio_error,
  };

  auto ended = std::make_shared<std::atomic<bool>>(false);
  AudioThread audio_thread{.thread = {}, .ended = ended};
  try {
    audio_thread.thread = std::thread(
        [inputs = std::move(inputs), make_host, start_error, ended, run, turn = &engine.driver_turn]() mutable {
          ::pthread_setname_np(::pthread_self(), audio_thread_name);
          try {
            // The engine's driver turn outlives the thread: the product's
            // engine is never destroyed, and a test's waits for its threads.
            if (const auto held = turn->take(*run)) {
              direct_asio::asio_thread_main(std::move(inputs), std::move(make_host), start_error);
            }
          } catch (...) {
            // A failure of the thread ends it; nobody reads it.
          }
          ended->store(true);
        });
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code().value()));
  }

  // An earlier handle is let go without waiting for its thread.
  if (auto earlier = engine.audio_thread.exchange(std::move(audio_thread))) {
    engine.stopped_audio_threads.hand_over(std::move(*earlier));
  }
  engine.audio_running.exchange(run);
  engine.capture_consumer.exchange(std::move(capture_consumer));
  engine.playback_producer.exchange(std::move(playback_producer));
  engine.asio_error.exchange(std::nullopt);

  std::this_thread::sleep_for(start_wait);

  if (auto failure = start_error->exchange(std::nullopt)) {
    engine.asio_error.exchange(std::move(failure));
  }
  engine.running.store(true);
  return {};
}

void stop_audio(AudioEngineState& engine) {
  if (auto run = engine.audio_running.exchange(nullptr)) run->cut_off();
  if (auto thread = engine.audio_thread.exchange(std::nullopt)) {
    engine.stopped_audio_threads.hand_over(std::move(*thread));
  }
  engine.running.store(false);
}

}  // namespace ruvane::audio_engine
