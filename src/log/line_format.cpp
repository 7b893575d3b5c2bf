/*
 * Builds the text of one log line. format_line appends to one string in a fixed order: time stamp,
 * level, target with its colon, message, then each field as name=value. Each styled piece goes
 * through put, so colour codes appear only when colour is on; the message and the field values are
 * never styled. format_timestamp splits the time point into whole seconds, rendered as UTC
 * calendar parts, and the microseconds left over.
 */
#include "log/line_format.hpp"

#include <ctime>
#include <iterator>

#include <fmt/color.h>
#include <fmt/format.h>

namespace ruvane::log {
namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
  }
  return "?????";
}

fmt::text_style level_style(Level level) {
  switch (level) {
    case Level::trace: return fmt::fg(fmt::terminal_color::magenta);
    case Level::debug: return fmt::fg(fmt::terminal_color::blue);
    case Level::info: return fmt::fg(fmt::terminal_color::green);
    case Level::warn: return fmt::fg(fmt::terminal_color::yellow);
    case Level::error: return fmt::fg(fmt::terminal_color::red);
  }
  return {};
}

// Appends `text`, wrapped in the style's codes when colour is on.
void put(std::string& out, std::string_view text, fmt::text_style style, bool colour) {
  if (colour) {
    fmt::format_to(std::back_inserter(out), "{}", fmt::styled(text, style));
  } else {
    out += text;
  }
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(when);
  // floor, unlike truncation, keeps the remainder non-negative for times before the epoch, so
  // micros stays within 0..999999.
  const auto micros = duration_cast<microseconds>(when - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; e.g. tm_mon 0 prints as 01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     micros);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour) {
  const auto faint = fmt::emphasis::faint;
  std::string out;
  // The 96 bytes give room for the fixed parts beside the message; longer lines, with fields or
  // colour codes, just grow the string.
  out.reserve(96 + message.size());
  put(out, format_timestamp(when), faint, colour);
  out += ' ';
  put(out, level_name(level), level_style(level), colour);
  out += ' ';
  put(out, target, faint, colour);
  put(out, ":", faint, colour);
  out += ' ';
  out += message;
  for (const auto& field : fields) {
    out += ' ';
    put(out, field.name, fmt::emphasis::italic, colour);
    put(out, "=", faint, colour);
    out += field.value;
  }
  return out;
}

}  // namespace ruvane::log
