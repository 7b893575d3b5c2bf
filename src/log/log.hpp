#pragma once
// Structured logging: one text subscriber for the whole process, writing one
// line per event to standard output with time stamp, level, target, message
// and named fields. The filter comes from the variable RUVANE_LOG (see
// filter.hpp); colour unless NO_COLOR is set and not empty.
//
// Every function here may be called from any thread except the real-time
// callback (they lock and allocate).
//
//   log::info(log::targets::net_audio, "Sent packet", {{"seq", seq}, {"bytes", n}});

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ruvane::log {

enum class Level { trace, debug, info, warn, error };

namespace targets {
inline constexpr std::string_view audio_engine = "ruvane_app::audio_engine";
inline constexpr std::string_view direct_asio = "ruvane_app::direct_asio";
inline constexpr std::string_view net_audio = "ruvane_app::net_audio";
inline constexpr std::string_view voice_qos = "ruvane_app::net_audio::voice_qos";
inline constexpr std::string_view latency_test = "ruvane_app::latency_test";
inline constexpr std::string_view stun = "ruvane_app::stun";
inline constexpr std::string_view signaling = "ruvane_app::signaling";
inline constexpr std::string_view realtime = "ruvane_audio::realtime";
inline constexpr std::string_view window = "ruvane_app::window";
}  // namespace targets

// One named field of an event; the value is kept as display text. Strings
// are shown quoted-free as they are; lists as [a, b].
struct Field {
  Field(std::string_view field_name, std::string_view text);
  Field(std::string_view field_name, const char* text);
  Field(std::string_view field_name, const std::string& text);
  Field(std::string_view field_name, bool value);
  Field(std::string_view field_name, std::int64_t value);
  Field(std::string_view field_name, std::uint64_t value);
  Field(std::string_view field_name, int value);
  Field(std::string_view field_name, unsigned value);
  Field(std::string_view field_name, double value);
  Field(std::string_view field_name, const std::vector<std::string>& values);

  std::string_view name;
  std::string value;
};

// Installs the process-wide subscriber from the environment (RUVANE_LOG,
// NO_COLOR). Reports a bad filter on standard error. Call once at start-up,
// before any other thread logs; later events go through it.
void install_from_environment();

// Whether an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes the event if the filter lets it through.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::error, target, message, fields);
}

}  // namespace ruvane::log
