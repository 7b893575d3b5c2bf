// test_network (asynchronous): the STUN check on a thread of its own.
#include <boost/asio/post.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/async_runtime.hpp"
#include "app/command_table.hpp"
#include "common/os_error.hpp"
#include "audio_engine/stun_result.hpp"
#include "stun/stun_client.hpp"

namespace ruvane::app {

namespace {

constexpr const char* thread_failed_text = "STUN test thread panicked";

using StunOutcome = std::expected<audio_engine::StunResult, std::string>;

// The check on an unnamed thread with the default stack size, waited for
// here: the worker that runs this task stays blocked until it ends. Nothing
// when the thread's work failed. Runs on a worker of the run time; blocking.
std::optional<StunOutcome> run_on_own_thread(const stun::StunSettings& settings) {
  std::optional<StunOutcome> outcome;
  std::thread check([&outcome, &settings] {
    try {
      outcome = stun::run_stun_test(settings);
    } catch (...) {
      outcome.reset();  // the thread failed: no result
    }
  });
  check.join();
  return outcome;
}

// The task: runs the check and answers. Runs on a worker of the run time.
void network_test_task(const stun::StunSettings& settings, const Responder& responder) {
  std::optional<StunOutcome> outcome;
  try {
    outcome = run_on_own_thread(settings);
  } catch (const std::system_error& error) {
    // The system refused the thread. Reported on standard error and to the
    // caller, so that the call does not wait for an answer forever.
    const std::string text = "failed to spawn thread: " + os_error_text(error.code().value());
    std::fprintf(stderr, "%s\n", text.c_str());
    responder.reject(text);
    return;
  }
  if (!outcome) return responder.reject(thread_failed_text);
  if (!*outcome) return responder.reject(std::move(outcome->error()));
  responder.resolve(audio_engine::to_json(**outcome));
}

void test_network(CommandContext& context, const Arguments&, const Responder& responder) {
  boost::asio::post(async_runtime().executor(), [settings = context.stun_settings, responder] {
    network_test_task(settings, responder);
  });
}

constexpr std::array commands{
    Command{"test_network", test_network},
};

}  // namespace

std::span<const Command> network_commands() { return commands; }

}  // namespace ruvane::app
