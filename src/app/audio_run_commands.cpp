// list_audio_devices, list_asio_drivers, start_audio, stop_audio. None of
// them waits for the audio server: the two lists answer from threads of
// their own (own_thread_answer.hpp), and stop_audio lets the audio thread
// go (audio_session.hpp).
#include <array>

#include "app/command_table.hpp"
#include "app/own_thread_answer.hpp"
#include "app/replies.hpp"
#include "audio_engine/audio_device.hpp"
#include "audio_engine/audio_session.hpp"
#include "audio_engine/device_list.hpp"
#include "audio_engine/driver_scan.hpp"
#include "json/writer.hpp"

namespace ruvane::app {

namespace {

void list_audio_devices(CommandContext& context, const Arguments&, const Responder& responder) {
  // The device pointer and the responder are captured by copy, so the detached thread does not
  // rely on the context or this call's frame.
  answer_on_own_thread([devices = context.audio.devices, responder] {
    responder.resolve(audio_engine::to_json(audio_engine::list_audio_devices(*devices)));
  });
}

void list_asio_drivers(CommandContext& context, const Arguments&, const Responder& responder) {
  answer_on_own_thread([make_host = context.audio.make_asio_host, responder] {
    const auto names = audio_engine::list_asio_drivers(make_host);
    // An error from the driver scan is passed through unchanged as the rejection text.
    if (!names) return responder.reject(names.error());
    json::Writer out;
    out.begin_array();
    for (const auto& name : *names) out.string(name);
    out.end_array();
    responder.resolve(out.take());
  });
}

void start_audio(CommandContext& context, const Arguments&, const Responder& responder) {
  // Whatever start_audio returns is handed to answer, which turns it into the reply.
  answer(responder, audio_engine::start_audio(*context.engine, context.audio.make_asio_host));
}

void stop_audio(CommandContext& context, const Arguments&, const Responder& responder) {
  audio_engine::stop_audio(*context.engine);
  // The reply is sent only after stop_audio returns.
  responder.resolve(null_reply);
}

// The names here are the exact strings the dispatcher matches.
constexpr std::array commands{
    Command{"list_audio_devices", list_audio_devices},
    Command{"list_asio_drivers", list_asio_drivers},
    Command{"start_audio", start_audio},
    Command{"stop_audio", stop_audio},
};

}  // namespace

std::span<const Command> audio_run_commands() { return commands; }

}  // namespace ruvane::app
