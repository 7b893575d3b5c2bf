#pragma once
// Calling a command the way the window does, for the command tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_context.hpp"
#include "app/invoke_dispatch.hpp"

namespace ruvane::app::testing {

// Runs one call and returns its answer; fails the test if none came before
// the call returned.
inline Reply call_command(CommandContext& context, const std::string& name, const std::string& args = "{}") {
  std::optional<Reply> answer;
  Responder responder([&answer](Reply r) { answer = std::move(r); });
  dispatch_or_reject(context, name, args, responder);
  EXPECT_TRUE(answer.has_value()) << name;
  return answer.value_or(Reply{});
}

}  // namespace ruvane::app::testing
