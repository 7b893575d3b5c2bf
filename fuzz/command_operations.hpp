#pragma once
// Recording stand-ins for the operations behind the commands, for the
// command-interface fuzz target. The target exercises the handler, the
// table, the command bodies and the reading of their arguments; the
// operations themselves (audio sessions, sockets, STUN, WebSocket) have
// tests of their own and are replaced here by functions that note what
// they were given and succeed or fail as the target asks.
//
// Written by the command bodies on the command thread or on a run-time
// worker; read by the target after the call was answered.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ruvane::fuzz {

struct OperationCall {
  std::string operation;              // the operation's name
  std::vector<std::string> texts;     // text arguments in order
  std::optional<std::uint16_t> port;  // listen_port
  std::vector<std::string> list;      // local_endpoints
};

struct OperationLog {
  std::mutex lock;
  bool fail = false;  // the operations fail with failure_text
  std::vector<OperationCall> calls;
};

inline constexpr const char* failure_text = "operation failed on purpose";

OperationLog& operation_log();

}  // namespace ruvane::fuzz
