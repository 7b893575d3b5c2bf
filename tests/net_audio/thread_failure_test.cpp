// A failure inside a network thread ends that thread only: it is logged,
// the join discards it, and the engine can open the next session.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include <spdlog/sinks/sink.h>

#include "audio_engine/audio_engine_state.hpp"
#include "log/log.hpp"
#include "log/subscriber.hpp"
#include "net_audio/datagram.hpp"
#include "net_audio/net_thread.hpp"
#include "net_audio/peer_connection.hpp"
#include "support/net_testing.hpp"

namespace ruvane::net_audio {
namespace {

using namespace testing;

// Keeps every line, and throws from the logging call of any event whose
// line contains one of the trigger texts while `armed` is set: a failure
// raised inside the thread that logs, from the code the thread runs.
class FailingSink final : public spdlog::sinks::sink {
 public:
  explicit FailingSink(std::vector<std::string> triggers) : triggers_(std::move(triggers)) {}

  void log(const spdlog::details::log_msg& msg) override {
    std::string line(msg.payload.data(), msg.payload.size());
    bool fail = false;
    {
      std::lock_guard lock(mutex_);
      if (armed_) {
        for (const auto& trigger : triggers_) fail = fail || line.find(trigger) != std::string::npos;
      }
      lines_.push_back(std::move(line));
    }
    if (fail) throw std::runtime_error("injected failure");
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  bool contains(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> triggers_;
  std::vector<std::string> lines_;
  bool armed_ = true;
};

// Installs the sink for the test's length.
class FailingLog {
 public:
  explicit FailingLog(std::vector<std::string> triggers)
      : sink(std::make_shared<FailingSink>(std::move(triggers))),
        previous_(log::set_subscriber(
            log::make_subscriber(sink, log::Filter({log::Directive{"", log::LevelFilter::trace}}), false))) {}
  ~FailingLog() { log::set_subscriber(std::move(previous_)); }
  FailingLog(const FailingLog&) = delete;
  FailingLog& operator=(const FailingLog&) = delete;

  std::shared_ptr<FailingSink> sink;

 private:
  std::shared_ptr<const log::Subscriber> previous_;
};

std::vector<std::uint8_t> audio_packet(std::uint32_t sequence) {
  std::vector<std::uint8_t> bytes(5 + 4 * 8, 0);
  write_u32_le(bytes.data(), sequence);
  bytes[4] = 1;
  return bytes;
}

TEST(ThreadFailure, BothNetworkThreadsFailTheJoinDiscardsItAndTheNextSessionStreams) {
  // The sender fails as it starts, the receiver at its first accepted packet.
  FailingLog failing({"Network sender started", "Received audio"});
  audio_engine::AudioEngineState engine;
  auto [capture_producer, capture_consumer] = ringbuf::RingBuffer::create(4096);
  auto [playback_producer, playback_consumer] = ringbuf::RingBuffer::create(4096);
  engine.capture_consumer.exchange(std::move(capture_consumer));
  engine.playback_producer.exchange(std::move(playback_producer));

  UdpSocket bandmate = bind_loopback();
  const std::string bandmate_text = loopback(port_of(bandmate)).to_string();
  ASSERT_TRUE(connect_peer(engine, bandmate_text, 0));
  const std::uint16_t session_port = engine.session_socket.lock()->value().local_address()->port;
  send(bandmate, audio_packet(0), loopback(session_port));

  const auto& counters = *engine.counters;
  ASSERT_TRUE(wait_until([&] { return failing.sink->contains("Network receiver stopped"); }));
  EXPECT_EQ(counters.packets_received.load(), 1U);  // counted before the failing log line
  EXPECT_FALSE(counters.recv_alive.load());
  // The sender fails at its own pace, not necessarily before the receiver.
  EXPECT_TRUE(wait_until(
      [&] { return failing.sink->contains("Thread ended by a failure thread=ruvane-net-send error=injected failure"); }));
  EXPECT_TRUE(failing.sink->contains("Thread ended by a failure thread=ruvane-net-recv error=injected failure"));

  disconnect_peer(engine);  // joins both threads: nothing escapes
  EXPECT_TRUE(failing.sink->contains("Network sender stopped"));

  // The failed threads gave the ring ends back: a new session streams.
  failing.sink->disarm();
  ASSERT_TRUE(connect_peer(engine, bandmate_text, 0));
  const std::vector<float> block(64, 0.5F);
  capture_producer.push(block);
  std::optional<Received> got;
  do {
    got = receive(bandmate);
    ASSERT_TRUE(got);
  } while (classify_datagram(got->bytes).kind != DatagramKind::audio);
  EXPECT_EQ(classify_datagram(got->bytes).sequence, 0U);
  disconnect_peer(engine);
}

TEST(ThreadFailure, WhenEveryLogLineFailsBothThreadsStillEndAndGiveTheRingsBack) {
  // Logging is what fails: the threads' first lines, the lines that report
  // their failures, and their last lines.
  FailingLog failing({""});
  audio_engine::AudioEngineState engine;
  auto [capture_producer, capture_consumer] = ringbuf::RingBuffer::create(4096);
  auto [playback_producer, playback_consumer] = ringbuf::RingBuffer::create(4096);
  engine.capture_consumer.exchange(std::move(capture_consumer));
  engine.playback_producer.exchange(std::move(playback_producer));

  UdpSocket bandmate = bind_loopback();
  ASSERT_TRUE(connect_peer(engine, loopback(port_of(bandmate)).to_string(), 0));
  // Both threads end at their first line and hand their ring ends back; the
  // process lives on.
  ASSERT_TRUE(wait_until([&] {
    return engine.capture_consumer.lock()->has_value() && engine.playback_producer.lock()->has_value();
  }));
  EXPECT_FALSE(engine.counters->recv_alive.load());
  disconnect_peer(engine);  // joins both threads: nothing escapes
  EXPECT_TRUE(failing.sink->contains("Network sender stopped"));
  EXPECT_TRUE(failing.sink->contains("Network receiver stopped"));
  EXPECT_TRUE(engine.capture_consumer.lock()->has_value());
  EXPECT_TRUE(engine.playback_producer.lock()->has_value());
}

TEST(ThreadFailure, RunContainedLogsEveryKindOfFailureAndSaysWhetherTheBodyEnded) {
  FailingLog log_lines({});
  struct Case {
    const char* name;
    std::function<void()> body;
    bool ended;
    const char* line;
  };
  const Case cases[] = {
      {"returns", [] {}, true, nullptr},
      {"standard exception", [] { throw std::length_error("too long"); }, false,
       "Thread ended by a failure thread=ruvane-test-a error=too long"},
      {"anything else", [] { throw 42; }, false, "Thread ended by a failure thread=ruvane-test-a error=unknown failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_contained("ruvane-test-a", log::targets::net_audio, c.body), c.ended);
    if (c.line != nullptr) {
      EXPECT_TRUE(log_lines.sink->contains(c.line));
    }
  }
}

TEST(ThreadFailure, AFailureWhileLoggingTheFailureIsDroppedToo) {
  FailingLog failing({"Thread ended by a failure"});
  EXPECT_FALSE(run_contained("ruvane-test-b", log::targets::net_audio, [] { throw std::runtime_error("x"); }));
}

}  // namespace
}  // namespace ruvane::net_audio
