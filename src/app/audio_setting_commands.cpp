// set_asio_driver, set_buffer_mode, set_channel_mode, set_volume, get_meters.
#include <array>

#include "app/command_table.hpp"
#include "app/replies.hpp"
#include "audio_engine/audio_settings.hpp"
#include "audio_engine/status_records.hpp"

namespace ruvane::app {

namespace {

void set_asio_driver(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  // Through optional_text, a missing or null "driver" reaches set_asio_driver as an empty optional
  // and is not rejected.
  const auto driver = arguments.optional_text("driver");
  if (!driver) return responder.reject(driver.error());
  audio_engine::set_asio_driver(*context.engine, *driver);
  responder.resolve(null_reply);
}

void set_buffer_mode(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  const auto mode = arguments.text("mode");
  if (!mode) return responder.reject(mode.error());
  // Only the type is checked here; the mode text itself is judged by set_buffer_mode, whose result
  // goes to answer.
  answer(responder, audio_engine::set_buffer_mode(*context.engine, *mode));
}

void set_channel_mode(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  // Only a JSON true or false is accepted; a number or a string is rejected.
  const auto stereo = arguments.boolean("stereo");
  if (!stereo) return responder.reject(stereo.error());
  audio_engine::set_channel_mode(*context.engine, *stereo);
  responder.resolve(null_reply);
}

void set_volume(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  // An integer such as 1 is accepted and becomes 1.0f.
  const auto volume = arguments.number_f32("volume");
  if (!volume) return responder.reject(volume.error());
  audio_engine::set_volume(*context.engine, *volume);
  responder.resolve(null_reply);
}

void get_meters(CommandContext& context, const Arguments&, const Responder& responder) {
  // The meter snapshot is read and serialised on the calling thread.
  responder.resolve(audio_engine::to_json(audio_engine::get_meters(*context.engine)));
}

constexpr std::array commands{
    Command{"set_asio_driver", set_asio_driver},
    Command{"set_buffer_mode", set_buffer_mode},
    Command{"set_channel_mode", set_channel_mode},
    Command{"set_volume", set_volume},
    Command{"get_meters", get_meters},
};

}  // namespace

std::span<const Command> audio_setting_commands() { return commands; }

}  // namespace ruvane::app
