// connect_signaling (asynchronous), disconnect_signaling, signaling_status.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "app/async_runtime.hpp"
#include "app/command_table.hpp"
#include "app/replies.hpp"
#include "signaling/signaling_connection.hpp"
#include "signaling/signaling_state.hpp"

namespace ruvane::app {

namespace {

// The task of connect_signaling: reads its arguments in order, runs the
// connect and answers. Runs on its own strand of the run time; it holds no
// worker while the connect waits on the network.
boost::asio::awaitable<void> connect_signaling_task(std::shared_ptr<signaling::SignalingState> state,
                                                    Arguments arguments, Responder responder) {
  signaling::SignalingConnectArgs args;
  const std::array<std::pair<const char*, std::string*>, 5> texts{{{"signalUrl", &args.signal_url},
                                                                  {"bandId", &args.band_id},
                                                                  {"memberId", &args.member_id},
                                                                  {"displayName", &args.display_name},
                                                                  {"publicEndpoint", &args.public_endpoint}}};
  for (const auto& text_argument : texts) {
    auto text = arguments.text(text_argument.first);
    if (!text) {
      responder.reject(std::move(text.error()));
      co_return;
    }
    *text_argument.second = std::move(*text);
  }
  auto locals = arguments.text_list("localEndpoints");
  if (!locals) {
    responder.reject(std::move(locals.error()));
    co_return;
  }
  args.local_endpoints = std::move(*locals);
  std::string failure;
  if (co_await signaling::signaling_connect(*state, args, failure)) {
    responder.resolve(null_reply);
  } else {
    responder.reject(std::move(failure));
  }
}

void connect_signaling(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  boost::asio::co_spawn(async_runtime().new_strand(), connect_signaling_task(context.signaling, arguments, responder),
                        boost::asio::detached);
}

void disconnect_signaling(CommandContext& context, const Arguments&, const Responder& responder) {
  signaling::signaling_disconnect(*context.signaling);
  responder.resolve(null_reply);
}

void signaling_status(CommandContext& context, const Arguments&, const Responder& responder) {
  // The copy is taken under the session lock; the JSON is written after.
  const signaling::SignalingStatus snapshot = signaling::signaling_snapshot(*context.signaling);
  responder.resolve(signaling::serialize_signaling_status(snapshot));
}

constexpr std::array commands{
    Command{"connect_signaling", connect_signaling},
    Command{"disconnect_signaling", disconnect_signaling},
    Command{"signaling_status", signaling_status},
};

}  // namespace

std::span<const Command> signaling_commands() { return commands; }

}  // namespace ruvane::app
