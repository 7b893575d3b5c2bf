/*
 * Holds the process-wide subscriber in an atomic shared pointer and routes each event through it.
 * event loads the current subscriber once, so a concurrent set_subscriber cannot free it during
 * the event. It asks the filter, formats the line with format_line and hands it to the sink as a
 * spdlog log_msg whose payload is the finished text. install_from_environment builds the product
 * subscriber from RUVANE_LOG and NO_COLOR with a standard-output sink. Field's constructors turn
 * each supported value type into display text at the call site.
 */
#include "log/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "log/line_format.hpp"
#include "log/subscriber.hpp"

namespace ruvane::log {
namespace {

// Null until a subscriber is installed; while it is null, enabled returns false and event drops
// everything.
std::atomic<std::shared_ptr<const Subscriber>> current_subscriber;
std::atomic<bool> installed_from_environment{false};

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

Field::Field(std::string_view field_name, std::string_view text) : name(field_name), value(text) {}
Field::Field(std::string_view field_name, const char* text) : name(field_name), value(text) {}
Field::Field(std::string_view field_name, const std::string& text)
    : name(field_name), value(text) {}
Field::Field(std::string_view field_name, bool v) : name(field_name), value(v ? "true" : "false") {}
Field::Field(std::string_view field_name, std::int64_t v)
    : name(field_name), value(fmt::format("{}", v)) {}
Field::Field(std::string_view field_name, std::uint64_t v)
    : name(field_name), value(fmt::format("{}", v)) {}
Field::Field(std::string_view field_name, int v) : name(field_name), value(fmt::format("{}", v)) {}
Field::Field(std::string_view field_name, unsigned v)
    : name(field_name), value(fmt::format("{}", v)) {}
Field::Field(std::string_view field_name, double v)
    : name(field_name), value(fmt::format("{}", v)) {}
// E.g. {"a", "b"} becomes [a, b], and an empty list becomes [].
Field::Field(std::string_view field_name, const std::vector<std::string>& values)
    : name(field_name), value(fmt::format("[{}]", fmt::join(values, ", "))) {}

std::shared_ptr<const Subscriber> set_subscriber(std::shared_ptr<const Subscriber> subscriber) {
  return current_subscriber.exchange(std::move(subscriber));
}

std::shared_ptr<const Subscriber> make_subscriber(std::shared_ptr<spdlog::sinks::sink> sink,
                                                  Filter filter, bool colour) {
  // The pattern "%v" makes the sink write only the payload, so spdlog adds no time stamp or level
  // of its own in front of format_line's.
  sink->set_pattern("%v");
  return std::make_shared<const Subscriber>(Subscriber{std::move(filter), colour, std::move(sink)});
}

bool colour_from_environment() {
  const char* no_colour = std::getenv("NO_COLOR");
  // A variable that is set but empty counts as unset: NO_COLOR= still gives colour.
  return no_colour == nullptr || no_colour[0] == '\0';
}

void install_from_environment() {
  // exchange tests and sets the flag in one step, so only the first call proceeds; any later call
  // exits with code 101.
  if (installed_from_environment.exchange(true)) {
    std::fputs("failed to install the log subscriber: one is already installed\n", stderr);
    std::exit(101);
  }
  auto choice = filter_from_variable(std::getenv("RUVANE_LOG"));
  if (choice.problem) {
    std::fprintf(stderr, "%s\n", choice.problem->c_str());
  }
  set_subscriber(make_subscriber(std::make_shared<spdlog::sinks::stdout_sink_mt>(),
                                 std::move(choice.filter), colour_from_environment()));
}

bool enabled(Level level, std::string_view target) {
  const auto subscriber = current_subscriber.load();
  return subscriber && subscriber->filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  const auto subscriber = current_subscriber.load();
  if (!subscriber || !subscriber->filter.enabled(level, target)) return;
  const auto line = format_line(std::chrono::system_clock::now(), level, target, message,
                                std::span<const Field>(fields.begin(), fields.size()),
                                subscriber->colour);
  // The payload points into line, which lives until log returns; the logger name is left empty.
  subscriber->sink->log(spdlog::details::log_msg(spdlog::string_view_t{}, spdlog_level(level),
                                                 spdlog::string_view_t(line.data(), line.size())));
}

}  // namespace ruvane::log
