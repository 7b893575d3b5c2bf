// connect_signaling (asynchronous), disconnect_signaling, signaling_status.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <cstdint>
#include <expected>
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

// The arguments of connect_signaling in their order; the first missing or
// ill-typed one gives the error.
std::expected<signaling::SignalingConnectArgs, std::string> connect_arguments(const Arguments& arguments) {
  signaling::SignalingConnectArgs args;
  const std::array<std::pair<const char*, std::string*>, 5> texts{{{"signalUrl", &args.signal_url},
                                                                  {"bandId", &args.band_id},
                                                                  {"memberId", &args.member_id},
                                                                  {"displayName", &args.display_name},
                                                                  {"publicEndpoint", &args.public_endpoint}}};
  for (const auto& text_argument : texts) {
    auto text = arguments.text(text_argument.first);
    if (!text) return std::unexpected(std::move(text.error()));
    *text_argument.second = std::move(*text);
  }
  auto locals = arguments.text_list("localEndpoints");
  if (!locals) return std::unexpected(std::move(locals.error()));
  args.local_endpoints = std::move(*locals);
  return args;
}

// The task of connect_signaling: runs the connect and answers. Runs on its
// own strand of the run time; it holds no worker while the connect waits on
// the network.
boost::asio::awaitable<void> connect_signaling_task(std::shared_ptr<signaling::SignalingState> state,
                                                    std::uint64_t ticket, signaling::SignalingConnectArgs args,
                                                    Responder responder) {
  std::string failure;
  if (co_await signaling::signaling_connect(*state, args, ticket, failure)) {
    responder.resolve(null_reply);
  } else {
    responder.reject(std::move(failure));
  }
}

// Window thread. The arguments are read and what ran before is disconnected
// here, before the task is spawned, so that a disconnect_signaling that
// comes right after this call wins over the connect even before the
// connect's task has begun. Ill-typed arguments leave what runs alone.
void connect_signaling(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  auto args = connect_arguments(arguments);
  if (!args) {
    responder.reject(std::move(args.error()));
    return;
  }
  const std::uint64_t ticket = signaling::begin_signaling_connect(*context.signaling);
  boost::asio::co_spawn(async_runtime().new_strand(),
                        connect_signaling_task(context.signaling, ticket, std::move(*args), responder),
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
