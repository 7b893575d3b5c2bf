#pragma once
// POST /invoke: {"cmd":NAME,"args":OBJECT} in, {"ok":REPLY} or
// {"error":TEXT} out, REPLY being exactly the command's JSON reply.

#include "command_thread.hpp"
#include "http_server.hpp"

namespace ruvane::test_host {

// Runs on an HTTP connection thread; blocks until the command answers.
HttpResponse handle_invoke(CommandThread& commands, const HttpRequest& request);

}  // namespace ruvane::test_host
