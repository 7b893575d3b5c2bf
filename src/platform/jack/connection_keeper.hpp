#pragma once
// Our ports' connections to the sound cards, kept through a card that goes
// and comes back, and through another card that takes its place.
//
// When a device goes (unplugged, suspended, a profile switch), its ports go
// and every connection to them with them; nothing makes them again when it
// comes back. The keeper follows the connections between our ports and
// the devices' (physical) ports from the server's notices. When a device's
// port goes, it remembers the connections it had; when a port of that name
// comes back, after any time (at once included), it makes them again, the
// member's own included. A connection the member removed while the device
// was there stays removed, and connections that do not join one of our
// ports to a device's port are never touched.
//
// While none of the devices our ports were connected to in a direction has
// come back, and our ports have no device connection left in it, another
// sound card there takes their place: our ports get the connections a run
// makes at its start (to the first physical ports). Those go again when
// the first card comes back.
//
// The notices are recorded on JACK's notice thread and acted on by a
// thread of the keeper's own ("ruvane-links") once they have settled (a
// device's connections and ports go in a burst of notices): only that
// thread connects and disconnects (jack_connect from a notice callback
// deadlocks jackd).

#include <jack/jack.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack/connection_book.hpp"
#include "platform/jack/default_connections.hpp"

namespace ruvane::platform {

class ConnectionKeeper {
 public:
  inline static constexpr std::chrono::milliseconds settle_time{100};
  // How long a removed connection waits for its device port's going to be
  // noticed before it counts as removed by the member: on a loaded machine
  // the notices of a device's going may come apart.
  inline static constexpr std::chrono::milliseconds hand_removal_wait{1000};

  ConnectionKeeper() = default;
  ~ConnectionKeeper() { stop(); }
  ConnectionKeeper(const ConnectionKeeper&) = delete;
  ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

  // Starts keeping the connections of our ports `inputs` and `outputs`
  // (registered until stop()) on `client`, which must stay open until
  // stop(). `made` are the connections the run made at its start, there
  // now (PipeWire may not list them yet). The owner's thread; once.
  void keep(jack_client_t* client, std::vector<jack_port_t*> inputs, std::vector<jack_port_t*> outputs,
            const std::vector<DefaultConnection>& made);
  // Stops keeping them (joins the thread). The owner's thread.
  void stop();

  // The server's notices of a port registered or unregistered, and of two
  // ports connected or disconnected. JACK's notice thread, at any time
  // while the object lives (before keep() and after stop() they change
  // nothing): they look the ports up, record the notice under a lock and
  // return; not real-time safe.
  void port_registered(jack_port_id_t port, bool registered);
  void ports_connected(jack_port_id_t a, jack_port_id_t b, bool connected);

 private:
  // One of our ports: its handle, and the handle the server's notices and
  // its lists give for it (PipeWire's JACK layer gives a client whose name
  // another one has a handle of its own apart from the one it registered).
  struct OwnPort {
    jack_port_t* handle = nullptr;
    jack_port_t* seen_as = nullptr;
    bool input = false;
    std::string log_name;  // as the other clients see it
  };

  void record(PortNotice notice);
  NoticedPort noticed(jack_port_id_t id) const;
  void run(std::stop_token stop);
  void look(const std::vector<PortNotice>& notices);

  std::optional<std::size_t> own_index(jack_port_t* handle) const;
  void learn_ports();
  void learn_connections(const std::vector<DefaultConnection>& made);
  void judge_removed(ConnectionBook::Clock::time_point until);
  std::array<bool, 2> make_gone_again();
  void remove_stand_ins(bool input);
  void stand_in(bool input);
  bool link(const OwnPort& own, const std::string& device, bool make);

  // Written by keep() before the notices are taken; read by the notices
  // under mutex_.
  jack_client_t* client_ = nullptr;
  // Made by keep(), then the keeper's thread's.
  std::vector<OwnPort> own_;
  ConnectionBook book_;

  std::mutex mutex_;
  std::condition_variable_any noticed_;
  bool keeping_ = false;
  std::vector<PortNotice> notices_;
  std::chrono::steady_clock::time_point last_notice_{};
  std::jthread thread_;
};

}  // namespace ruvane::platform
