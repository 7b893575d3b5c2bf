// signaling_connect run in this process against the development signaling
// server, overtaken by a disconnect or by a newer connect at each moment it
// resumes after a wait on the network: the open, the JoinSession, an Offer,
// the last Offer. Whatever the moment, the connect sends nothing more,
// closes its WebSocket, starts no task and answers that it was cancelled.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "signaling/signaling_connection.hpp"
#include "signaling/signaling_state.hpp"
#include "signaling/signaling_status.hpp"
#include "signaling_server_process.hpp"

namespace ruvane::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using signaling::SignalingState;

// An io_context run by one thread while this lives.
class RunTime {
 public:
  RunTime() : thread_([this] { io_.run(); }) {}
  ~RunTime() {
    keep_running_.reset();
    io_.stop();
    thread_.join();
  }
  RunTime(const RunTime&) = delete;
  RunTime& operator=(const RunTime&) = delete;

  asio::any_io_executor new_strand() { return asio::make_strand(io_); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(io_);
  std::thread thread_;
};

// One connect and what it works on. The run time is the last member, so it
// stops before the rest goes, even when a test ends while the connect still
// runs; a task the connect started (a fault under test) is let go first, as
// its timer needs the run time.
struct OneConnect {
  explicit OneConnect(std::uint16_t server_port)
      : args{"ws://127.0.0.1:" + std::to_string(server_port) + "/session", "b", "Ann-id", "Ann", "1.2.3.4:5",
             {"10.0.0.1:5"}} {}
  ~OneConnect() { signaling::signaling_disconnect(state); }
  OneConnect(const OneConnect&) = delete;
  OneConnect& operator=(const OneConnect&) = delete;

  SignalingState state;
  const signaling::SignalingConnectArgs args;
  std::string failure;
  int resumptions = 0;  // on the connect's strand until the connect has answered
  RunTime run_time;
};

struct Overtaker {
  const char* name;
  void (*overtake)(SignalingState& state);
};

struct Moment {
  const char* name;
  int resumption;  // the connect's how-manieth return from a wait
  std::vector<std::string> frames_before;  // what the server got until then
};

const std::string join = R"({"type":"JoinSession","band_id":"b","member_id":"Ann-id","display_name":"Ann"})";
const std::string local_offer = R"({"type":"Offer","peer_id":0,"endpoint":"10.0.0.1:5"})";
const std::string public_offer = R"({"type":"Offer","peer_id":0,"endpoint":"1.2.3.4:5"})";

TEST(SignalingConnect, ADisconnectOrANewerConnectWinsAtEveryStepAfterTheOpen) {
  const Overtaker overtakers[] = {
      {"a disconnect", signaling::signaling_disconnect},
      {"a newer connect", [](SignalingState& state) { signaling::begin_signaling_connect(state); }},
  };
  const Moment moments[] = {
      {"as the open ends, before the JoinSession", 1, {}},
      {"after the JoinSession, before the first Offer", 2, {join}},
      {"after the first Offer, before the second", 3, {join, local_offer}},
      {"after the last Offer, before the task starts", 4, {join, local_offer, public_offer}},
  };
  for (const Overtaker& overtaker : overtakers) {
    for (const Moment& moment : moments) {
      SCOPED_TRACE(std::string(overtaker.name) + " " + moment.name);
      SignalingServerProcess server;
      OneConnect run(server.port());
      const auto resumed = [&] {
        if (++run.resumptions == moment.resumption) overtaker.overtake(run.state);
      };
      std::future<bool> connected = asio::co_spawn(
          run.run_time.new_strand(),
          signaling::signaling_connect(run.state, run.args, signaling::begin_signaling_connect(run.state), run.failure,
                                       resumed),
          asio::use_future);

      ASSERT_EQ(connected.wait_for(20s), std::future_status::ready) << "the connect did not answer";
      EXPECT_FALSE(connected.get()) << "the connect went through";
      EXPECT_EQ(run.failure, signaling::connect_cancelled);
      EXPECT_GE(run.resumptions, moment.resumption) << "the connect ended before the moment came";
      EXPECT_EQ(run.state.task.lock()->running, nullptr) << "the connect started its task";
      EXPECT_TRUE(server.wait_for([](const auto& events) { return has_event(events, "close", 1); }))
          << "the connection stayed open";
      EXPECT_EQ(server.frames(1), moment.frames_before);
      EXPECT_EQ(signaling::serialize_signaling_status(signaling::signaling_snapshot(run.state)),
                signaling::serialize_signaling_status(signaling::SignalingStatus{}));
    }
  }
}

}  // namespace
}  // namespace ruvane::testing
