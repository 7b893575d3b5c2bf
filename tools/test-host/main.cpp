// ruvane-test-host: the whole back end without the window, serving the
// command interface over HTTP for integration, browser and black-box tests.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "app/command_context.hpp"
#include "assets/asset_table.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "command_thread.hpp"
#include "http_server.hpp"
#include "invoke_endpoint.hpp"
#include "log/log.hpp"
#include "options.hpp"
#include "platform/audio_backend.hpp"
#include "platform/jack/server_start.hpp"
#include "platform/virtual/virtual_host.hpp"

using namespace ruvane;

namespace {

test_host::HttpResponse not_found() { return {404, "text/plain", "not found"}; }

// GET serves the compiled-in front end by the same lookup as the window.
test_host::HttpResponse serve_asset(const assets::AssetTable& table, const std::string& target) {
  auto asset = assets::lookup_asset(table, target);
  if (!asset) return not_found();
  return {200, std::string(asset->content_type), std::string(asset->bytes.begin(), asset->bytes.end())};
}

// Blocks SIGINT and SIGTERM in every thread started after this call, so the
// main thread can wait for them with sigwait.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = test_host::parse_options(std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), test_host::usage);
    return 2;
  }
  const sigset_t stop_signals = block_stop_signals();
  log::install_from_environment();
  // The JACK server for this run, before any other thread or JACK client:
  // on PipeWire the host may start itself again with PipeWire's JACK
  // library in front (the signals stay blocked across it).
  if (options->audio == "jack") platform::choose_jack_server_at_start();

  // Lives for the whole process, like the application's state object.
  auto* engine = new audio_engine::AudioEngineState();
  app::CommandContext context{engine};
  if (auto audio = platform::make_audio_backend(options->audio)) context.audio = std::move(*audio);
  if (options->input_tone) {
    context.audio.make_asio_host = platform::make_virtual_host_with_input_tone(*options->input_tone);
    context.audio.devices = platform::make_virtual_device_lister();
  }
  if (options->stun1) context.stun_settings.stun_server_1 = *options->stun1;
  if (options->stun2) context.stun_settings.stun_server_2 = *options->stun2;
  if (options->stun2_fallback) context.stun_settings.stun_server_2_fallback = *options->stun2_fallback;
  test_host::CommandThread commands(context);
  const assets::AssetTable asset_table = assets::compiled_asset_table();

  try {
    test_host::HttpServer server(
        options->listen_host, options->listen_port,
        [&commands, &asset_table](const test_host::HttpRequest& request) {
          if (request.method == "POST" && request.target == "/invoke") {
            return test_host::handle_invoke(commands, request);
          }
          if (request.method == "GET") return serve_asset(asset_table, request.target);
          return not_found();
        });
    std::printf("listening on http://%s:%u\n", options->listen_host.c_str(), server.port());
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ruvane-test-host: %s\n", e.what());
    return 1;
  }
  // The engine's threads are not stopped at exit, as in the application.
  std::_Exit(0);
}
