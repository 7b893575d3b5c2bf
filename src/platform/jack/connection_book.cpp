/*
 * Keeps three lists in step with the server's notices: links_ holds the connections of our ports
 * to physical device ports now, removed_ holds connections removed lately with the time they went,
 * and gone_ holds connections by device name whose port went. apply routes each notice to
 * connected, disconnected or port_went. A connection made again leaves removed_, any added one
 * leaves gone_, and a port's going moves its links and lately removed connections into gone_.
 */
#include "platform/jack/connection_book.hpp"

#include <algorithm>
#include <utility>

namespace ruvane::platform {

namespace {

// Links match on our index and the device handle, which holds only while the port is there; gone
// entries match on the name instead.
auto same_link(std::size_t own, jack_port_t* device) {
  return [own, device](const DeviceLink& link) { return link.own == own && link.device == device; };
}

auto same_gone(std::size_t own, const std::string& device_name) {
  return [own, &device_name](const GoneLink& gone) { return gone.own == own && gone.device_name == device_name; };
}

}  // namespace

void ConnectionBook::apply(const PortNotice& notice, const OwnIndex& own_index, Clock::time_point now) {
  using Kind = PortNotice::Kind;
  // A registration changes no connection, and a port the notice thread could no longer look up
  // cannot be matched.
  if (notice.kind == Kind::registered || notice.port.handle == nullptr) return;
  if (notice.kind == Kind::unregistered) {
    port_went(notice.port.handle);
    return;
  }
  // A connection: one end ours, the other not.
  const NoticedPort* device = &notice.other;
  // Whichever end is ours, device points at the other; a connection between two of our own ports
  // is not a device link.
  auto own = own_index(notice.port.handle);
  if (!own) {
    own = own_index(notice.other.handle);
    device = &notice.port;
  } else if (own_index(notice.other.handle)) {
    return;
  }
  if (!own || device->handle == nullptr) return;
  if (notice.kind == Kind::connected) {
    // A connection to a non-physical port is never recorded, so its later removal finds no link
    // and does nothing.
    if (device->physical) connected(*own, *device);
  } else {
    disconnected(*own, device->handle, now);
  }
}

void ConnectionBook::add(DeviceLink link) {
  std::erase_if(gone_, same_gone(link.own, link.device_name));
  if (std::ranges::none_of(links_, same_link(link.own, link.device))) links_.push_back(std::move(link));
}

void ConnectionBook::erase(const DeviceLink& link) { std::erase_if(links_, same_link(link.own, link.device)); }

std::vector<DeviceLink> ConnectionBook::take_removed(Clock::time_point until) {
  std::vector<DeviceLink> taken;
  std::erase_if(removed_, [&](const Removed& removed) {
    // With until at 3 s, a connection removed at 5 s stays, and next_removed then gives 5 s.
    if (removed.at > until) return false;
    taken.push_back(removed.link);
    return true;
  });
  return taken;
}

std::optional<ConnectionBook::Clock::time_point> ConnectionBook::next_removed() const {
  if (removed_.empty()) return std::nullopt;
  return std::ranges::min(removed_, {}, &Removed::at).at;
}

void ConnectionBook::remember_gone(std::size_t own, const std::string& device_name) {
  if (std::ranges::none_of(gone_, same_gone(own, device_name))) gone_.push_back({own, device_name});
}

void ConnectionBook::connected(std::size_t own, const NoticedPort& device) {
  // Removed and made again: not removed.
  std::erase_if(removed_, [&](const Removed& removed) { return same_link(own, device.handle)(removed.link); });
  add({own, device.handle, device.name});
}

void ConnectionBook::disconnected(std::size_t own, jack_port_t* device, Clock::time_point now) {
  const auto link = std::ranges::find_if(links_, same_link(own, device));
  if (link == links_.end()) return;
  if (!link->stand_in) removed_.push_back({*link, now});
  links_.erase(link);
}

void ConnectionBook::port_went(jack_port_t* device) {
  // The connections removed lately went with the port, as did those still
  // there; a stand-in's connections are not made again.
  std::erase_if(links_, [&](const DeviceLink& link) {
    if (link.device != device) return false;
    if (!link.stand_in) remember_gone(link.own, link.device_name);
    return true;
  });
  std::erase_if(removed_, [&](const Removed& removed) {
    if (removed.link.device != device) return false;
    remember_gone(removed.link.own, removed.link.device_name);
    return true;
  });
}

}  // namespace ruvane::platform
