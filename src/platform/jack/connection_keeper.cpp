#include "platform/jack/connection_keeper.hpp"

#include <pthread.h>

#include "log/log.hpp"

namespace ruvane::platform {

namespace {

// Whether our port is connected to the named one, from the port's own list
// of connections (PipeWire's JACK layer answers jack_port_connected_to
// wrongly for a client whose name it had to change).
bool connected_to(jack_port_t* own, const std::string& other) {
  const char** names = jack_port_get_connections(own);
  if (names == nullptr) return false;
  bool found = false;
  for (const char** name = names; *name != nullptr; ++name) found = found || other == *name;
  jack_free(static_cast<void*>(names));
  return found;
}

}  // namespace

void ConnectionKeeper::keep(jack_client_t* client, std::vector<DefaultConnection> connections) {
  client_ = client;
  for (auto& connection : connections) kept_.push_back({std::move(connection)});
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void ConnectionKeeper::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  noticed_.notify_all();
  thread_.join();
}

void ConnectionKeeper::notice() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    last_notice_ = std::chrono::steady_clock::now();
  }
  noticed_.notify_all();
}

void ConnectionKeeper::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "ruvane-links");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    noticed_.wait(lock, stop, [this] { return pending_; });
    if (stop.stop_requested()) return;
    // The burst of notices settles before the look.
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < last_notice_ + settle_time) {
      noticed_.wait_until(lock, stop, last_notice_ + settle_time, [] { return false; });
    }
    pending_ = false;
    lock.unlock();
    if (!stop.stop_requested()) look();
    lock.lock();
  }
}

void ConnectionKeeper::look() {
  for (auto& kept : kept_) {
    const auto& c = kept.connection;
    const char* own = jack_port_name(c.own);
    if (jack_port_by_name(client_, c.device.c_str()) == nullptr) {
      kept.device_present = false;
      continue;
    }
    const bool came_back = !kept.device_present;
    kept.device_present = true;
    if (came_back && kept.seen != Seen::removed) {
      const bool made = c.input ? jack_connect(client_, c.device.c_str(), own) == 0
                                : jack_connect(client_, own, c.device.c_str()) == 0;
      log::info(log::targets::direct_asio,
                made ? "JACK connection made again as its device came back"
                     : "JACK connection could not be made again as its device came back",
                {{"port", own}, {"device_port", c.device}});
    }
    if (connected_to(c.own, c.device)) {
      kept.seen = Seen::connected;
    } else if (kept.seen == Seen::connected && !came_back) {
      kept.seen = Seen::removed;
      log::info(log::targets::direct_asio, "JACK connection removed by hand; it stays removed",
                {{"port", own}, {"device_port", c.device}});
    }
  }
}

}  // namespace ruvane::platform
