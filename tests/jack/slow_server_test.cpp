// A JACK server that is slow to answer: the JACK host says which step it
// is waiting for, on which server, and how long the step took. The server
// is held with SIGSTOP until the waiting line appears, then let go.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "log/capture.hpp"
#include "platform/jack/jack_driver.hpp"
#include "platform/jack/jack_host.hpp"
#include "platform/jack/step_watch.hpp"
#include "support/jack_server.hpp"
#include "support/log_wait.hpp"

namespace ruvane::platform {
namespace {

using namespace std::chrono_literals;
using test_support::JackServer;
using testing::wait_for_line;
using testing::whole_log;

// Holds a process stopped while it lives; lets it go on every way out.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Stopped() { resume(); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// The milliseconds after `field` in the first line containing `prefix`;
// -1 when there is no such line.
long number_after(const log::LogCapture& capture, const std::string& prefix,
                  const std::string& field) {
  for (const auto& line : capture.lines()) {
    const auto at = line.find(prefix);
    if (at == std::string::npos) continue;
    const auto value = line.find(field, at);
    if (value == std::string::npos) return -1;
    return std::strtol(line.c_str() + value + field.size(), nullptr, 10);
  }
  return -1;
}

// The step's waiting line and its finished line, with the time it took at
// least the time it was waited for.
void expect_waited_and_finished(const log::LogCapture& capture, const std::string& fields) {
  const std::string waiting = "WARN ruvane_app::direct_asio: Still waiting for the JACK server " + fields;
  const std::string finished = "INFO ruvane_app::direct_asio: JACK server step finished " + fields;
  ASSERT_TRUE(wait_for_line(capture, finished, test_support::jack_client_deadline));
  const long waited = number_after(capture, waiting, "waited_ms=");
  const long took = number_after(capture, finished, "took_ms=");
  EXPECT_GE(waited, 1000) << whole_log(capture);
  EXPECT_GE(took, waited) << whole_log(capture);
  EXPECT_LT(capture.find(waiting), capture.find(finished));
}

// One step run on its own thread while the server is stopped.
struct SlowStep {
  const char* name;
  const char* client;
  // Runs before the server is stopped (e.g. opens the client to activate);
  // a fatal failure in it ends the test there.
  std::function<void()> prepare;
  // The step that has to wait; true when it succeeded.
  std::function<bool()> run;
};

class SlowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ::setenv("JACK_DEFAULT_SERVER", server_.name().c_str(), 1);
  }

  void run_while_stopped(const SlowStep& step) {
    const std::string fields = std::string("step=") + step.name + " client=" + step.client +
                               " server=" + server_.name();
    log::LogCapture capture;
    if (step.prepare) {
      ASSERT_NO_FATAL_FAILURE(step.prepare());
    }
    std::future<bool> done;
    {
      Stopped stopped(server_.pid());
      done = std::async(std::launch::async, step.run);
      ASSERT_TRUE(wait_for_line(
          capture, "WARN ruvane_app::direct_asio: Still waiting for the JACK server " + fields,
          20s));
      // Still blocked: the server has not answered.
      EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    }
    ASSERT_EQ(done.wait_for(test_support::jack_client_deadline), std::future_status::ready)
        << whole_log(capture);
    EXPECT_TRUE(done.get()) << whole_log(capture);
    expect_waited_and_finished(capture, fields);
  }

  JackServer server_;
  std::unique_ptr<direct_asio::AsioDriver> driver_;
};

// The scan opens no client: it lists a server that does not answer at
// once, and says nothing of waiting.
TEST_F(SlowServer, TheScanNeedsNoAnswerFromTheServer) {
  log::LogCapture capture;
  std::future<std::vector<std::string>> scan;  // ends after the server is let go
  Stopped stopped(server_.pid());
  scan = std::async(std::launch::async, [] { return make_jack_host()->driver_names(); });
  ASSERT_EQ(scan.wait_for(20s), std::future_status::ready) << "the scan waits for the stopped server";
  EXPECT_EQ(scan.get(), std::vector<std::string>{jack_driver_name()});
  EXPECT_FALSE(capture.contains("Still waiting for the JACK server")) << whole_log(capture);
}

TEST_F(SlowServer, LoadingTheDriverSaysItWaitsForTheClientOpen) {
  run_while_stopped({"client open", "Ruvane", {}, [this] {
                       auto loaded = make_jack_host()->load_driver(jack_driver_name());
                       if (!loaded) return false;
                       driver_ = std::move(*loaded);
                       return true;
                     }});
}

TEST_F(SlowServer, StartingTheDriverSaysItWaitsForTheActivation) {
  const auto open_client = [this] {
    auto loaded = make_jack_host()->load_driver(jack_driver_name());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().name();
    driver_ = std::move(*loaded);
    auto output = driver_->prepare_output_stream(2);
    ASSERT_TRUE(output.has_value()) << error_kind_name(output.error());
    ASSERT_TRUE(driver_->prepare_input_stream(std::move(*output), 2));
    driver_->register_callback([](std::int64_t) noexcept {});
  };
  ASSERT_NO_FATAL_FAILURE(
      run_while_stopped({"activation", "Ruvane", open_client, [this] { return driver_->start().has_value(); }}));
  driver_->stop();
}

// The watch itself, without a server: a step that blocks until the test
// lets it go, ended either by its own thread or seen ended by the watcher.
TEST(StepWatch, ASlowStepWarnsOnceItWaitedThenSaysHowLongItTook) {
  for (const bool seen_by_watcher : {false, true}) {
    SCOPED_TRACE(seen_by_watcher ? "ended on another thread" : "ended by the caller");
    log::LogCapture capture;
    std::atomic<bool> ended{false};
    StepWatch watch({"test step", "client-a", "server-b"},
                    seen_by_watcher ? StepWatch::Ended([&] { return ended.load(); })
                                    : StepWatch::Ended());
    const std::string fields = "step=test step client=client-a server=server-b";
    ASSERT_TRUE(wait_for_line(capture, "Still waiting for the JACK server " + fields, 20s));
    ended = true;
    if (!seen_by_watcher) watch.finish();
    ASSERT_TRUE(wait_for_line(capture, "JACK server step finished " + fields, 20s));
    watch.finish();  // a second end changes nothing
    expect_waited_and_finished(capture, fields);
    const auto lines = capture.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("JACK server step finished") != std::string::npos;
                            }),
              1)
        << whole_log(capture);
  }
}

TEST(StepWatch, AQuickStepOnlyTellsDebug) {
  log::LogCapture capture;
  watch_step({"quick step", "c", "s"}, [] { return 0; });
  ASSERT_EQ(capture.lines().size(), 1U) << whole_log(capture);
  EXPECT_GE(capture.find(
                "DEBUG ruvane_app::direct_asio: JACK server step finished step=quick step "
                "client=c server=s took_ms="),
            0)
      << whole_log(capture);
}

// A step given up while under way: the watch speaks while the step runs,
// and once given up it says nothing more, not even that the step finished.
// cancel() returns only when the watcher has stopped, so what the log holds
// then is all the watch ever says.
TEST(StepWatch, AGivenUpStepSaysNothingMore) {
  log::LogCapture capture;
  const std::string waiting = "Still waiting for the JACK server step=given up client=c server=s";
  std::vector<std::string> when_given_up;
  {
    StepWatch watch({"given up", "c", "s"}, [] { return false; });
    ASSERT_TRUE(wait_for_line(capture, waiting, 20s));
    watch.cancel();
    when_given_up = capture.lines();
  }  // the end of the watch says nothing either
  for (const std::string& line : when_given_up) {
    EXPECT_NE(line.find(waiting), std::string::npos) << "a line that is no warning of the step:\n" << line;
  }
  EXPECT_EQ(capture.lines(), when_given_up) << "lines after the step was given up; the whole log:\n"
                                            << whole_log(capture);
}

}  // namespace
}  // namespace ruvane::platform
