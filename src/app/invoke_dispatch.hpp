#pragma once
// The command handler: the one entry from the front end into the back end.

#include <string_view>

#include "app/command_context.hpp"
#include "app/responder.hpp"

namespace ruvane::app {

// Runs the command `name` with the JSON argument text `arguments_json`
// (normally an object; anything else reads as having no keys). Returns true
// when `name` is a command, matched exactly: the call is then answered, now
// or by the task started for it. Returns false, without answering, for any
// other name.
//
// Call from the window thread (the test host's command thread); synchronous
// bodies run there, one call at a time.
bool invoke_dispatch(CommandContext& context, std::string_view name,
                     std::string_view arguments_json, const Responder& responder);

// The framework's side: invoke_dispatch, and for a name that is no command
// the rejection "Command {} not found".
void dispatch_or_reject(CommandContext& context, std::string_view name,
                        std::string_view arguments_json, const Responder& responder);

}  // namespace ruvane::app
