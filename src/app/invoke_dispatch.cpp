/*
 * Finds a command by a linear scan for an exact name match and runs its body with the arguments
 * parsed against that name. dispatch_or_reject adds the rejection for unknown names.
 */
#include "app/invoke_dispatch.hpp"

#include <algorithm>
#include <string>

#include "app/arguments.hpp"
#include "app/command_table.hpp"

namespace ruvane::app {

bool invoke_dispatch(CommandContext& context, std::string_view name, std::string_view arguments_json,
                     const Responder& responder) {
  const auto table = command_table();
  const auto command =
      std::ranges::find_if(table, [name](const Command& c) { return c.name == name; });
  // Nothing is answered here; the caller decides what to do with an unknown name.
  if (command == table.end()) return false;
  command->body(context, Arguments(std::string(name), arguments_json), responder);
  return true;
}

void dispatch_or_reject(CommandContext& context, std::string_view name,
                        std::string_view arguments_json, const Responder& responder) {
  if (!invoke_dispatch(context, name, arguments_json, responder)) {
    responder.reject("Command " + std::string(name) + " not found");
  }
}

}  // namespace ruvane::app
