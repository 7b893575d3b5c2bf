#include "platform/jack/connection_keeper.hpp"

#include <jack/session.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "log/log.hpp"

namespace ruvane::platform {

namespace {

// The client's name as the other clients see it. PipeWire's JACK layer
// shows a client whose name another one has under a name of its own
// ("Ruvane-41") to the others, while jack_get_client_name still tells it
// the name it asked for; the name for its uuid is the one they see.
std::string seen_client_name(jack_client_t* client) {
  std::string name = jack_get_client_name(client);
  char* uuid = jack_client_get_uuid(client);
  if (uuid == nullptr) return name;
  if (char* seen = jack_get_client_name_by_uuid(client, uuid); seen != nullptr) {
    name = seen;
    jack_free(seen);
  }
  jack_free(uuid);
  return name;
}

// The full names of the ports connected to `port`.
std::vector<std::string> connections_of(jack_client_t* client, jack_port_t* port) {
  std::vector<std::string> out;
  const char** names = jack_port_get_all_connections(client, port);
  if (names == nullptr) return out;
  for (const char** name = names; *name != nullptr; ++name) out.emplace_back(*name);
  jack_free(static_cast<void*>(names));
  return out;
}

bool is_physical(jack_port_t* port) { return (jack_port_flags(port) & JackPortIsPhysical) != 0; }

}  // namespace

void ConnectionKeeper::keep(jack_client_t* client, std::vector<jack_port_t*> inputs,
                            std::vector<jack_port_t*> outputs, const std::vector<DefaultConnection>& made) {
  client_ = client;
  for (const bool input : {true, false}) {
    for (auto* port : input ? inputs : outputs) own_.push_back({port, nullptr, input, {}});
  }
  {
    // From here on the notices are recorded: what the thread then finds in
    // the lists and the notices tell again is taken once.
    std::lock_guard lock(mutex_);
    keeping_ = true;
  }
  thread_ = std::jthread([this, made](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "ruvane-links");
    learn_ports();
    learn_connections(made);
    run(std::move(stop));
  });
}

void ConnectionKeeper::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    noticed_.notify_all();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  keeping_ = false;
  notices_.clear();
}

void ConnectionKeeper::port_registered(jack_port_id_t port, bool registered) {
  using Kind = PortNotice::Kind;
  {
    std::lock_guard lock(mutex_);
    if (!keeping_) return;
    record({registered ? Kind::registered : Kind::unregistered, noticed(port), {}});
  }
  noticed_.notify_all();
}

void ConnectionKeeper::ports_connected(jack_port_id_t a, jack_port_id_t b, bool connected) {
  using Kind = PortNotice::Kind;
  {
    std::lock_guard lock(mutex_);
    if (!keeping_) return;
    record({connected ? Kind::connected : Kind::disconnected, noticed(a), noticed(b)});
  }
  noticed_.notify_all();
}

// Under mutex_.
void ConnectionKeeper::record(PortNotice notice) {
  notices_.push_back(std::move(notice));
  last_notice_ = std::chrono::steady_clock::now();
}

// JACK's notice thread, under mutex_. A port that went may no longer tell
// its name or flags (jackd forgets them as it frees the port).
NoticedPort ConnectionKeeper::noticed(jack_port_id_t id) const {
  NoticedPort port;
  port.handle = jack_port_by_id(client_, id);
  if (port.handle != nullptr) {
    if (const char* name = jack_port_name(port.handle); name != nullptr) port.name = name;
    port.physical = is_physical(port.handle);
  }
  return port;
}

void ConnectionKeeper::run(std::stop_token stop) {
  const auto noticed = [this] { return !notices_.empty(); };
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Notices, or the time to tell a removed connection's fate.
    if (const auto removed = book_.next_removed()) {
      noticed_.wait_until(lock, stop, *removed + hand_removal_wait, noticed);
    } else {
      noticed_.wait(lock, stop, noticed);
    }
    // A burst of notices settles before the look.
    while (!stop.stop_requested() && noticed() && std::chrono::steady_clock::now() < last_notice_ + settle_time) {
      noticed_.wait_until(lock, stop, last_notice_ + settle_time, [] { return false; });
    }
    if (stop.stop_requested()) return;
    const auto notices = std::exchange(notices_, {});
    lock.unlock();
    look(notices);
    lock.lock();
  }
}

// The keeper's thread.
void ConnectionKeeper::look(const std::vector<PortNotice>& notices) {
  learn_ports();
  const auto own_index = [this](jack_port_t* handle) { return this->own_index(handle); };
  const auto now = ConnectionBook::Clock::now();
  for (const auto& notice : notices) book_.apply(notice, own_index, now);
  judge_removed(now - hand_removal_wait);
  const auto came_back = make_gone_again();
  for (const bool input : {true, false}) {
    if (came_back[input]) remove_stand_ins(input);
    stand_in(input);
  }
}

std::optional<std::size_t> ConnectionKeeper::own_index(jack_port_t* handle) const {
  for (std::size_t i = 0; i < own_.size(); ++i) {
    if (handle == own_[i].handle || handle == own_[i].seen_as) return i;
  }
  return std::nullopt;
}

// Our ports' handles as the server's notices give them, and their names as
// the other clients see them. The keeper's thread (the name is the
// server's answer).
void ConnectionKeeper::learn_ports() {
  for (auto& own : own_) {
    if (own.seen_as == nullptr) own.seen_as = jack_port_by_name(client_, jack_port_name(own.handle));
  }
  if (own_.empty() || !own_.front().log_name.empty()) return;
  const std::string client_name = seen_client_name(client_);
  for (auto& own : own_) own.log_name = client_name + ":" + jack_port_short_name(own.handle);
}

// The connections our ports have now, and those the run made at its start.
// The keeper's thread, before its first look.
void ConnectionKeeper::learn_connections(const std::vector<DefaultConnection>& made) {
  for (std::size_t i = 0; i < own_.size(); ++i) {
    const auto& own = own_[i];
    for (const auto& name : connections_of(client_, own.seen_as != nullptr ? own.seen_as : own.handle)) {
      jack_port_t* device = jack_port_by_name(client_, name.c_str());
      if (device != nullptr && is_physical(device)) book_.add({i, device, name});
    }
  }
  for (const auto& connection : made) {
    const auto own = own_index(connection.own);
    jack_port_t* device = jack_port_by_name(client_, connection.device.c_str());
    if (own && device != nullptr) book_.add({*own, device, connection.device});
  }
}

// Connections removed at or before `until` whose device port was not
// noticed going: by the member when the port is still there, otherwise with
// the device.
void ConnectionKeeper::judge_removed(ConnectionBook::Clock::time_point until) {
  for (const auto& link : book_.take_removed(until)) {
    if (jack_port_by_name(client_, link.device_name.c_str()) != link.device) {
      book_.remember_gone(link.own, link.device_name);
      continue;
    }
    log::info(log::targets::direct_asio, "JACK connection removed by hand; it stays removed",
              {{"port", own_[link.own].log_name}, {"device_port", link.device_name}});
  }
}

// Makes again the connections whose device port is back; in which
// directions one came back (indexed by `input`).
std::array<bool, 2> ConnectionKeeper::make_gone_again() {
  std::array<bool, 2> came_back{};
  std::vector<DeviceLink> made;
  for (auto& gone : book_.gone()) {
    jack_port_t* device = jack_port_by_name(client_, gone.device_name.c_str());
    if (device == nullptr) continue;
    const auto& own = own_[gone.own];
    if (link(own, gone.device_name, true)) {
      log::info(log::targets::direct_asio, "JACK connection made again as its device came back",
                {{"port", own.log_name}, {"device_port", gone.device_name}});
      made.push_back({gone.own, device, gone.device_name});
      came_back[own.input] = true;
    } else if (!gone.failure_logged) {
      log::warn(log::targets::direct_asio, "JACK connection could not be made again as its device came back",
                {{"port", own.log_name}, {"device_port", gone.device_name}});
      gone.failure_logged = true;
    }
  }
  for (auto& link : made) book_.add(std::move(link));  // no longer gone
  return came_back;
}

// The connections made to a stand-in in one direction go: the first card
// is back in it.
void ConnectionKeeper::remove_stand_ins(bool input) {
  std::vector<DeviceLink> stand_ins;
  std::ranges::copy_if(book_.links(), std::back_inserter(stand_ins),
                       [&](const DeviceLink& link) { return link.stand_in && own_[link.own].input == input; });
  for (const auto& stand_in : stand_ins) {
    const auto& own = own_[stand_in.own];
    link(own, stand_in.device_name, false);
    book_.erase(stand_in);
    log::info(log::targets::direct_asio, "JACK connection to the stand-in sound card removed as the first came back",
              {{"port", own.log_name}, {"device_port", stand_in.device_name}});
  }
}

// While connections of one direction wait for their device and our ports
// have no device connection left in it, the sound card there gets the
// connections a run makes at its start.
void ConnectionKeeper::stand_in(bool input) {
  const auto in_direction = [&](std::size_t own) { return own_[own].input == input; };
  const bool waiting = std::ranges::any_of(book_.gone(), [&](const GoneLink& gone) { return in_direction(gone.own); });
  const bool connected =
      std::ranges::any_of(book_.links(), [&](const DeviceLink& link) { return in_direction(link.own); });
  if (!waiting || connected) return;
  std::vector<jack_port_t*> ours;
  for (const auto& own : own_) {
    if (own.input == input) ours.push_back(own.handle);
  }
  for (const auto& made : connect_by_index(client_, ours, physical_ports(client_, input), input)) {
    const auto own = own_index(made.own);
    jack_port_t* device = jack_port_by_name(client_, made.device.c_str());
    if (!own || device == nullptr) continue;
    book_.add({*own, device, made.device, true});
    log::info(log::targets::direct_asio, "JACK connection made to another sound card in place of the one that went",
              {{"port", own_[*own].log_name}, {"device_port", made.device}});
  }
}

// Connects (or disconnects) our port and a device's port, in the
// direction of ours; whether they are (no longer) connected.
bool ConnectionKeeper::link(const OwnPort& own, const std::string& device, bool make) {
  const char* ours = jack_port_name(own.handle);
  const char* from = own.input ? device.c_str() : ours;
  const char* to = own.input ? ours : device.c_str();
  if (!make) return jack_disconnect(client_, from, to) == 0;
  const int status = jack_connect(client_, from, to);
  return status == 0 || status == EEXIST || status == -EEXIST;
}

}  // namespace ruvane::platform
