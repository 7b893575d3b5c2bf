// net_status and build_info.
#include <array>

#include "app/command_table.hpp"
#include "audio_engine/status_records.hpp"
#include "build_id.hpp"
#include "json/writer.hpp"

namespace ruvane::app {

namespace {

// Reads the engine's network status record and resolves with its JSON form; it never rejects.
void net_status(CommandContext& context, const Arguments&, const Responder& responder) {
  responder.resolve(audio_engine::to_json(audio_engine::net_status(*context.engine)));
}

// The build id is quoted as a JSON string because resolve takes JSON text that is already written.
void build_info(CommandContext&, const Arguments&, const Responder& responder) {
  responder.resolve(json::quote(ruvane::build_id));
}

constexpr std::array commands{
    Command{"net_status", net_status},
    Command{"build_info", build_info},
};

}  // namespace

std::span<const Command> status_commands() { return commands; }

}  // namespace ruvane::app
