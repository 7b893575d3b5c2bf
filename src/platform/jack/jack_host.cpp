/*
 * Implements the JACK host layer. driver_names checks the server's socket, using the probe that
 * fits the loaded libjack, and lists a single driver only when that socket answers. load_driver
 * accepts only that driver name and passes the current server name to open_jack_driver. The server
 * name is read from the environment on every call, so listing and loading agree only while
 * JACK_DEFAULT_SERVER stays unchanged. make_jack_host silences libjack once, before it hands out
 * any host.
 */
#include "platform/jack/jack_host.hpp"

#include <jack/jack.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "log/log.hpp"
#include "platform/jack/jack_driver.hpp"
#include "platform/jack/pipewire_period.hpp"
#include "platform/jack/server_presence.hpp"

namespace ruvane::platform {
namespace {

void silence_libjack() {
  static std::once_flag once;
  // call_once lets hosts be made from several threads while the handlers are installed only once.
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

class JackHost final : public direct_asio::AsioHost {
 public:
  // The server is listed when its socket answers: no client is opened (a
  // short-lived client's close can crash PipeWire's JACK layer).
  std::vector<std::string> driver_names() override {
    const auto server = jack_server_name();
    const auto presence = jack_is_pipewire() ? pipewire_presence(server) : jackd_presence(server);
    log::debug(log::targets::direct_asio, presence.running ? "JACK server answers" : "No JACK server answers",
               {{"server", server}, {"socket", presence.socket}});
    if (!presence.running) return {};
    return {jack_driver_name()};
  }

  std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> load_driver(
      std::string_view name) override {
    using Kind = direct_asio::LoadError::Kind;
    // The name is rebuilt at this moment, so a name listed under another JACK_DEFAULT_SERVER is
    // refused as LoadDriverFailed.
    if (name != jack_driver_name()) return std::unexpected(direct_asio::LoadError{Kind::LoadDriverFailed});
    return open_jack_driver(jack_server_name());
  }
};

}  // namespace

std::string jack_server_name() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  // An unset and an empty variable both give "default". For example, JACK_DEFAULT_SERVER=studio
  // gives "studio" and the driver name "JACK (studio)".
  return (name != nullptr && name[0] != '\0') ? name : "default";
}

std::string jack_driver_name() { return "JACK (" + jack_server_name() + ")"; }

std::unique_ptr<direct_asio::AsioHost> make_jack_host() {
  silence_libjack();
  return std::make_unique<JackHost>();
}

}  // namespace ruvane::platform
