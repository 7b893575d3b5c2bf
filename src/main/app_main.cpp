#include "main/app_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_context.hpp"
#include "app/invoke_dispatch.hpp"
#include "app/page_teardown.hpp"
#include "assets/asset_table.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "log/log.hpp"
#include "main/config_thread.hpp"
#include "main/state_registry.hpp"
#include "platform/audio_backend.hpp"
#include "platform/jack/server_start.hpp"
#include "platform/standard_streams.hpp"
#include "signaling/signaling_state.hpp"
#include "signaling/tls_provider.hpp"

namespace ruvane::startup {

namespace {

// A failed start-up step: its message on standard error, exit code 101.
[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

template <class T>
T must(std::expected<T, std::string> result) {
  if (!result) fatal(result.error());
  return std::move(*result);
}

void must(std::expected<void, std::string> result) {
  if (!result) fatal(result.error());
}

}  // namespace

void app_main_with(const window::ProbeOptions& probe) {
  // 0. Closed standard descriptors lead to /dev/null before anything opens
  // a file: no later file or socket takes their numbers, so log lines
  // written there are lost, never sent into the display connection.
  platform::attach_closed_standard_streams();
  // 1. Logging, for every thread from here on.
  log::install_from_environment();
  // The JACK server for this run, before any other thread or JACK client:
  // on PipeWire the program may start itself again with PipeWire's JACK
  // library in front.
  platform::choose_jack_server_at_start();
  // 2. The TLS layer's provider for the whole process.
  must(signaling::install_tls_crypto_provider());

  // 3.–5. The application's two state objects, owned until the process ends.
  StateRegistry registry;
  auto* engine = must(registry.manage(std::make_unique<audio_engine::AudioEngineState>()));
  auto* signaling = must(registry.manage(std::make_unique<signaling::SignalingState>()));

  // 6. The command handler. Its context is reached from every command for
  // the life of the process.
  auto* commands = new app::CommandContext{engine};
  // The connection task holds a second handle while it runs; the registry
  // owns the state, so the handle releases nothing.
  commands->signaling = std::shared_ptr<signaling::SignalingState>(signaling, [](signaling::SignalingState*) {});
  if (auto audio = platform::make_audio_backend("jack")) commands->audio = std::move(*audio);
  window::CommandHandler handler = [commands](const std::string& name, const std::string& arguments,
                                              const app::Responder& responder) {
    app::dispatch_or_reject(*commands, name, arguments, responder);
  };
  // A page that is gone leaves nothing running behind the next one.
  window::EndPageSessions end_page_sessions = [commands] { return app::end_page_sessions(*commands); };

  // 7. The configuration: the asset table here, the rest on its own thread.
  assets::AssetTable table = assets::compiled_asset_table();
  static ApplicationContext context = must(build_context_on_config_thread(std::move(table)));

  // 8. The application: the toolkit and its display.
  if (auto opened = window::open_display(); !opened) fatal("error while running Ruvane: " + opened.error());

  // 9. The window "main" with its web view, and the event loop; from here on
  // the main thread is the window thread.
  fatal("Failed to setup app: " + window::run_event_loop(context, std::move(handler), std::move(end_page_sessions), probe));
}

void app_main() { app_main_with({}); }

}  // namespace ruvane::startup
