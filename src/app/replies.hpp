#pragma once
// Small helpers for answering a call with an operation's outcome.

#include <expected>
#include <string>

#include "app/responder.hpp"

namespace ruvane::app {

inline constexpr const char* null_reply = "null";

// null on success, the error text otherwise.
inline void answer(const Responder& responder, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    responder.resolve(null_reply);
  } else {
    responder.reject(outcome.error());
  }
}

// The JSON reply on success, the error text otherwise.
inline void answer_json(const Responder& responder, std::expected<std::string, std::string> json) {
  if (json) {
    responder.resolve(std::move(*json));
  } else {
    responder.reject(std::move(json.error()));
  }
}

}  // namespace ruvane::app
