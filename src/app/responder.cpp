/*
 * Keeps the answer-once rule: every copy shares one Shared block, and resolve and reject both go
 * through answer, where an atomic exchange lets only the first caller reach the sink.
 */
#include "app/responder.hpp"

#include <utility>

namespace ruvane::app {

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::resolve(std::string json_reply) const { answer({true, std::move(json_reply)}); }

void Responder::reject(std::string error_text) const { answer({false, std::move(error_text)}); }

bool Responder::answered() const noexcept { return shared_->answered.load(); }

void Responder::answer(Reply reply) const {
  // exchange returns the earlier value, so of racing answers only one sees false; the others
  // return without calling the sink.
  if (shared_->answered.exchange(true)) return;
  shared_->sink(std::move(reply));
}

}  // namespace ruvane::app
