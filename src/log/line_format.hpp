#pragma once
// The text form of one log event:
//
//   2026-12-14T16:07:10.123456Z  INFO ruvane_app::net_audio: Sent packet seq=3 bytes=261
//
// UTC time stamp with microseconds, the level right-aligned in five
// columns, the target and a colon, the message, then each field as
// name=value. With colour, the time stamp, target, colon and "=" are faint,
// field names italic and the level coloured by its severity (trace purple,
// debug blue, info green, warn yellow, error red). Pure functions: any
// thread, not real-time safe.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace ruvane::log {

std::string format_timestamp(std::chrono::system_clock::time_point when);

// The line without its newline.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour);

}  // namespace ruvane::log
