// start_latency_test, stop_latency_test, latency_test_status.
#include <array>

#include "app/command_table.hpp"
#include "app/replies.hpp"
#include "audio_engine/latency_test_status.hpp"
#include "latency_test/latency_test_commands.hpp"

namespace ruvane::app {

namespace {

void start_latency_test(CommandContext& context, const Arguments&, const Responder& responder) {
  // start_latency_test's result is passed to answer, which replies with it.
  answer(responder, latency_test::start_latency_test(*context.engine));
}

void stop_latency_test(CommandContext& context, const Arguments&, const Responder& responder) {
  latency_test::stop_latency_test(*context.engine);
  // The reply is always null once stop_latency_test returns; no error is reported.
  responder.resolve(null_reply);
}

void latency_test_status(CommandContext& context, const Arguments&, const Responder& responder) {
  // The status record is taken and serialised on the calling thread.
  responder.resolve(audio_engine::to_json(latency_test::latency_test_status(*context.engine)));
}

constexpr std::array commands{
    Command{"start_latency_test", start_latency_test},
    Command{"stop_latency_test", stop_latency_test},
    Command{"latency_test_status", latency_test_status},
};

}  // namespace

std::span<const Command> latency_commands() { return commands; }

}  // namespace ruvane::app
