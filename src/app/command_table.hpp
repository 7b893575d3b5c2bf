#pragma once
// The table of commands the front end may call, by exact name.
//
// A body reads its arguments, runs its operation and answers through the
// responder: on the calling thread for the synchronous commands, or later
// from a task for the asynchronous ones (which copy what they need).

#include <span>
#include <string_view>

#include "app/arguments.hpp"
#include "app/command_context.hpp"
#include "app/responder.hpp"

namespace ruvane::app {

using CommandBody = void (*)(CommandContext& context, const Arguments& arguments,
                             const Responder& responder);

struct Command {
  std::string_view name;
  CommandBody body;
};

// Every command, in the order of the front end's command list.
std::span<const Command> command_table();

// Each module lists its own commands; command_table() joins them.
std::span<const Command> audio_setting_commands();
std::span<const Command> audio_run_commands();
std::span<const Command> status_commands();
std::span<const Command> latency_commands();
std::span<const Command> peer_commands();
std::span<const Command> network_commands();
std::span<const Command> signaling_commands();

}  // namespace ruvane::app
