#pragma once
// The connections the driver made at the run's start, kept through a sound
// card that goes and comes back.
//
// When a device goes (unplugged, suspended, a profile switch), its ports go
// and every connection to them with them; nothing makes them again when it
// comes back under the same port names. The keeper makes again those of the
// driver's own default connections that were in place when the device
// went. A connection the member removed while the device was there stays
// removed, and connections the member made are never touched.
//
// It looks on a thread of its own ("ruvane-links"), woken by the server's
// notices of ports and connections, once they have settled (a device's
// connections and ports go in a burst of notices).

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ruvane::platform {

// One default connection: our port (registered for the whole run) and the
// device's port, by its full name.
struct DefaultConnection {
  jack_port_t* own = nullptr;
  std::string device;
  bool input = false;  // from the device's port to ours
};

class ConnectionKeeper {
 public:
  inline static constexpr std::chrono::milliseconds settle_time{100};

  ConnectionKeeper() = default;
  ~ConnectionKeeper() { stop(); }
  ConnectionKeeper(const ConnectionKeeper&) = delete;
  ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

  // Starts looking after `connections`, which are in place now, on
  // `client`, which must stay open until stop(). The owner's thread; once.
  void keep(jack_client_t* client, std::vector<DefaultConnection> connections);
  // Stops looking (joins the thread). The owner's thread.
  void stop();

  // A notice of the server's about a port or a connection. JACK's notice
  // thread, at any time while the object lives (before keep() and after
  // stop() it changes nothing); takes a lock, returns at once; not
  // real-time safe.
  void notice();

 private:
  // What the keeper last saw of a connection while the device's port was
  // there. A connection just made may not show yet (PipeWire links
  // asynchronously): not_seen until it does.
  enum class Seen { not_seen, connected, removed };

  struct Kept {
    DefaultConnection connection;
    bool device_present = true;
    Seen seen = Seen::not_seen;
  };

  void run(std::stop_token stop);
  void look();

  jack_client_t* client_ = nullptr;
  std::vector<Kept> kept_;  // the keeper's thread only
  std::mutex mutex_;
  std::condition_variable_any noticed_;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_notice_{};
  std::jthread thread_;
};

}  // namespace ruvane::platform
