/*
 * Ends every session a lost page may have left running by dispatching the four stop commands in
 * order, each with a responder whose answer lands in a shared slot that is read right after the
 * dispatch. It first notes which of the four were running, then builds one log line from the fixed
 * list of steps, the running names, and each step that did not answer null at once.
 */
#include "app/page_teardown.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/invoke_dispatch.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "common/guarded.hpp"
#include "signaling/signaling_state.hpp"

namespace ruvane::app {

namespace {

// What is running now, in the order the steps end it. Reads only.
std::vector<std::string_view> running_now(CommandContext& context) {
  audio_engine::AudioEngineState& engine = *context.engine;
  std::vector<std::string_view> running;
  // The checks run in the same order as the steps below, so the names in the log follow the order
  // in which the sessions are ended.
  if (engine.latency->running.load()) running.emplace_back("latency test");
  if (*engine.net_running.lock()) running.emplace_back("peer stream");
  if (signaling::signaling_snapshot(*context.signaling).connected) running.emplace_back("signaling session");
  if (engine.running.load()) running.emplace_back("audio");
  return running;
}

std::string joined(const std::vector<std::string_view>& items) {
  std::string text;
  for (const auto item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  // With nothing running, the log ends in "(running: nothing)" rather than "()".
  return text.empty() ? "nothing" : text;
}

}  // namespace

std::string end_page_sessions(CommandContext& context) {
  const std::string running = joined(running_now(context));
  constexpr std::array steps{"stop_latency_test", "disconnect_peer", "disconnect_signaling", "stop_audio"};
  std::string unexpected;
  for (const char* step : steps) {
    // Shared with the responder: an answer that came later, from another
    // thread, would land in it safely.
    auto slot = std::make_shared<Guarded<std::optional<Reply>>>();
    const Responder responder([slot](Reply reply) { *slot->lock() = std::move(reply); });
    dispatch_or_reject(context, step, "{}", responder);
    // The slot is read as soon as the dispatch returns, because the steps are synchronous; a step
    // that answers later from another thread is reported as not answering at once, and its late
    // answer goes into the slot unread.
    const std::optional<Reply> answer = slot->copy();
    if (!answer) {
      unexpected += std::string("; ") + step + " did not answer at once";
    } else if (!answer->ok || answer->body != "null") {
      unexpected += std::string("; ") + step + " answered " + (answer->ok ? "" : "error ") + answer->body;
    }
  }
  return "stopped the latency test, disconnected the peer and signaling, stopped audio (running: " + running + ")" +
         unexpected;
}

}  // namespace ruvane::app
