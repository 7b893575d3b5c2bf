#pragma once
// The process-wide subscriber behind log::event: a filter, the colour
// choice and a spdlog sink that receives each finished line. The product
// installs one writing to standard output (install_from_environment);
// tests install their own sink (see capture.hpp).

#include <memory>

#include <spdlog/sinks/sink.h>

#include "log/filter.hpp"

namespace ruvane::log {

struct Subscriber {
  Filter filter;
  bool colour;
  std::shared_ptr<spdlog::sinks::sink> sink;  // receives lines; pattern "%v"
};

// Makes `subscriber` the process-wide one (nullptr: drop every event) and
// returns the one it replaces. Any thread; not real-time safe.
std::shared_ptr<const Subscriber> set_subscriber(std::shared_ptr<const Subscriber> subscriber);

// A subscriber writing to `sink`; sets the sink's pattern to the bare line.
std::shared_ptr<const Subscriber> make_subscriber(std::shared_ptr<spdlog::sinks::sink> sink,
                                                  Filter filter, bool colour);

// Whether colour codes are written: unless NO_COLOR is set and not empty.
bool colour_from_environment();

}  // namespace ruvane::log
