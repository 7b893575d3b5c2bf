#pragma once
// What the connection keeper knows of the connections between our ports
// and the devices' (physical) ports, learnt from the server's notices in
// the order they came: the connections there now, those removed lately (by
// the member, or with their device: told apart once the device's port has
// had time to be noticed going), and those whose device port went, to be
// made again when it comes back.
//
// Ports are known by their handles, as jack_port_by_id gives them in a
// notice (the same handle jack_port_by_name gives while the port is
// there). A device port's name is learnt while it is there: once it has
// gone, the server may no longer tell it.
//
// The keeper's thread only.

#include <jack/jack.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruvane::platform {

// A port as a notice named it, looked up on JACK's notice thread when the
// notice came.
struct NoticedPort {
  jack_port_t* handle = nullptr;
  std::string name;
  bool physical = false;
};

struct PortNotice {
  enum class Kind { registered, unregistered, connected, disconnected };
  Kind kind = Kind::registered;
  NoticedPort port;
  NoticedPort other;  // connections only: the port at the other end
};

// A connection between one of our ports (its index in the keeper's list)
// and a device's port.
struct DeviceLink {
  std::size_t own = 0;
  jack_port_t* device = nullptr;
  std::string device_name;
  // Made by the keeper to a sound card in place of a gone one: it goes
  // when that card comes back, and is not made again should the stand-in go.
  bool stand_in = false;
};

// A connection whose device port went, by the port's name.
struct GoneLink {
  std::size_t own = 0;
  std::string device_name;
  bool failure_logged = false;  // a try to make it again failed and was logged
};

class ConnectionBook {
 public:
  using Clock = std::chrono::steady_clock;

  // Which of our ports a handle is, if any.
  using OwnIndex = std::function<std::optional<std::size_t>(jack_port_t*)>;

  // Follows one notice, looked at `now`: a connection of ours to a
  // device's port made or removed, a device port that went (its
  // connections, those removed lately included, are remembered as gone).
  void apply(const PortNotice& notice, const OwnIndex& own_index, Clock::time_point now);

  // A connection there now (made by the keeper, or found at the start).
  void add(DeviceLink link);
  // A connection the keeper removed itself.
  void erase(const DeviceLink& link);

  // The connections removed at or before `until` whose device port has
  // not been noticed going; when the next of the others was removed.
  std::vector<DeviceLink> take_removed(Clock::time_point until);
  std::optional<Clock::time_point> next_removed() const;
  // A connection whose device port went.
  void remember_gone(std::size_t own, const std::string& device_name);

  const std::vector<DeviceLink>& links() const { return links_; }
  std::vector<GoneLink>& gone() { return gone_; }

 private:
  struct Removed {
    DeviceLink link;
    Clock::time_point at;
  };

  void connected(std::size_t own, const NoticedPort& device);
  void disconnected(std::size_t own, jack_port_t* device, Clock::time_point now);
  void port_went(jack_port_t* device);

  std::vector<DeviceLink> links_;
  std::vector<Removed> removed_;
  std::vector<GoneLink> gone_;
};

}  // namespace ruvane::platform
