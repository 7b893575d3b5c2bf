// libFuzzer target: the command interface with a fuzzed command name and
// argument text, through the real handler, command table and bodies, the
// JSON reader and the typed argument reading. The operations behind the
// commands are the recording stand-ins of command_operations.cpp.
//
// Input: byte 0 picks one of the 22 names (values 0 to 21), or any other
// value takes the name from byte 2 up to the first zero byte; byte 1's
// lowest bit makes the operations fail; the rest is the argument text.
//
// Checked for every call:
// - the call is handled when the name is one of the 22, byte for byte, and
//   is then answered exactly once (the two task commands included);
//   otherwise it is left unanswered by the handler and rejected with
//   "Command {} not found" by the framework's side;
// - the arguments are read in the table's order, the first missing or
//   ill-typed one rejecting the call with "invalid args `{key}` for command
//   `{name}`: {reason}", the reason for a missing key being "command {name}
//   missing required key {key}", and the operation does not run;
// - when all arguments read, the operation runs once with their values and
//   its outcome is the answer.
// The expected reading is worked out here from the parsed argument object,
// by the typing rules of the interface.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_context.hpp"
#include "app/invoke_dispatch.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "command_operations.hpp"
#include "common/shared_words.hpp"
#include "json/reader.hpp"

namespace {

using namespace ruvane;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

enum class ArgType { text, boolean, number, port, text_list, optional_text };

struct ArgSpec {
  const char* key;
  ArgType type;
};

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  const char* operation;  // the stand-in that records it, or nullptr for a real one
};

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> all{
      {"list_audio_devices", {}, nullptr},
      {"list_asio_drivers", {}, "list_asio_drivers"},
      {"set_asio_driver", {{"driver", ArgType::optional_text}}, nullptr},
      {"set_buffer_mode", {{"mode", ArgType::text}}, nullptr},
      {"set_channel_mode", {{"stereo", ArgType::boolean}}, nullptr},
      {"set_volume", {{"volume", ArgType::number}}, nullptr},
      {"start_audio", {}, "start_audio"},
      {"stop_audio", {}, "stop_audio"},
      {"get_meters", {}, nullptr},
      {"net_status", {}, nullptr},
      {"connect_peer", {{"peerIp", ArgType::text}, {"listenPort", ArgType::port}}, "connect_peer"},
      {"prepare_auto_connect", {}, "prepare_auto_connect"},
      {"connect_discovered_peer", {{"peerEndpoint", ArgType::text}}, "connect_discovered_peer"},
      {"disconnect_peer", {}, "disconnect_peer"},
      {"start_latency_test", {}, "start_latency_test"},
      {"stop_latency_test", {}, "stop_latency_test"},
      {"latency_test_status", {}, "latency_test_status"},
      {"test_network", {}, "run_stun_test"},
      {"connect_signaling",
       {{"signalUrl", ArgType::text},
        {"bandId", ArgType::text},
        {"memberId", ArgType::text},
        {"displayName", ArgType::text},
        {"publicEndpoint", ArgType::text},
        {"localEndpoints", ArgType::text_list}},
       "signaling_connect"},
      {"disconnect_signaling", {}, nullptr},
      {"signaling_status", {}, nullptr},
      {"build_info", {}, nullptr},
  };
  return all;
}

// Operations that always succeed (they return nothing or a record).
bool cannot_fail(std::string_view operation) {
  return operation == "stop_audio" || operation == "disconnect_peer" || operation == "stop_latency_test" ||
         operation == "latency_test_status";
}

// The value an argument reads as, or why it does not.
struct Reading {
  bool ok = false;
  bool missing = false;
  const json::Value* value = nullptr;
};

Reading read(const json::Value& object, const ArgSpec& arg) {
  const json::Value* value = object.find_last(arg.key);
  if (value == nullptr) return {.ok = arg.type == ArgType::optional_text, .missing = true};
  bool ok = false;
  switch (arg.type) {
    case ArgType::text:
      ok = value->is_string();
      break;
    case ArgType::boolean:
      ok = value->is_bool();
      break;
    case ArgType::number:
      ok = value->is_number();
      break;
    case ArgType::port:
      // Digits only (no sign, fraction or exponent), at most 65535.
      if (const json::Number* n = value->as_number()) {
        const std::string& t = n->text();
        ok = !t.empty() && t.size() <= 5 && t.find_first_not_of("0123456789") == std::string::npos &&
             std::stoul(t) <= 65535;
      }
      break;
    case ArgType::text_list:
      if (const json::Array* a = value->as_array()) {
        ok = true;
        for (const json::Value& element : *a) ok = ok && element.is_string();
      }
      break;
    case ArgType::optional_text:
      ok = value->is_null() || value->is_string();
      break;
  }
  return {.ok = ok, .value = value};
}

// Whether `text` is UTF-8 as RFC 3629 defines it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code_point = b & 0x1FU;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code_point = b & 0x0FU;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code_point = b & 0x07U;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0U) != 0x80U) return false;
      code_point = (code_point << 6U) | (c & 0x3FU);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < least[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Every value the reader kept. Numbers, checked against the C library:
// the value is the correctly rounded double of the text, classed as an
// unsigned or negative integer exactly when the text is one within 64 bits.
// Texts and keys: valid UTF-8.
void check_values(const json::Value& value) {
  if (const std::string* text = value.as_string()) check(valid_utf8(*text));
  if (const json::Number* n = value.as_number()) {
    const std::string& t = n->text();
    check(std::bit_cast<std::uint64_t>(n->as_f64()) == std::bit_cast<std::uint64_t>(std::strtod(t.c_str(), nullptr)));
    const bool integer_text = t.find_first_of(".eE") == std::string::npos;
    const bool negative = t.front() == '-';
    errno = 0;
    const unsigned long long magnitude = std::strtoull(t.c_str() + (negative ? 1 : 0), nullptr, 10);
    const bool fits = errno == 0;
    using Class = json::Number::Class;
    if (integer_text && !negative && fits) {
      check(n->number_class() == Class::unsigned_integer && n->as_u64() == magnitude);
    } else if (integer_text && negative && fits && magnitude != 0 && magnitude <= (1ULL << 63U)) {
      check(n->number_class() == Class::negative_integer && n->as_i64() == std::strtoll(t.c_str(), nullptr, 10));
    } else {
      check(n->number_class() == Class::floating && !n->as_u64() && !n->as_i64());
    }
  } else if (const json::Array* a = value.as_array()) {
    for (const json::Value& element : *a) check_values(element);
  } else if (const json::Object* o = value.as_object()) {
    for (const json::Member& member : *o) {
      check(valid_utf8(member.key));
      check_values(member.value);
    }
  }
}

// One call's answers, as the framework would receive them.
class Answers {
 public:
  app::Responder responder() {
    return app::Responder([this, token = token_](app::Reply reply) {
      std::lock_guard guard(lock_);
      replies_.push_back(std::move(reply));
      changed_.notify_all();
    });
  }
  // Waits for the first answer of a task command (generously: a stuck
  // task shows as a missing answer, not as a slow input).
  std::vector<app::Reply> wait(bool wait_for_one) {
    std::unique_lock guard(lock_);
    if (wait_for_one) changed_.wait_for(guard, std::chrono::seconds(20), [this] { return !replies_.empty(); });
    return replies_;
  }
  // Waits until every copy of the responders is gone, which for a task
  // command means its task has ended; what it allocated is then freed
  // within this input (a leak check compares the two).
  void wait_released() {
    std::weak_ptr<int> watch = token_;
    token_.reset();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!watch.expired()) {
      check(std::chrono::steady_clock::now() < give_up);
      std::this_thread::yield();
    }
  }

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<app::Reply> replies_;
};

std::string invalid_prefix(std::string_view key, std::string_view name) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: ";
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void check_call(const CommandSpec& command, const std::string& arguments_text, bool operations_fail,
                const app::Reply& reply, const std::vector<fuzz::OperationCall>& calls,
                const audio_engine::AudioEngineState& engine) {
  const auto parsed = json::parse(arguments_text);
  if (parsed) check_values(*parsed);
  const json::Value empty{json::Object{}};
  const json::Value& object = parsed && parsed->is_object() ? *parsed : empty;

  for (const ArgSpec& arg : command.args) {
    const Reading reading = read(object, arg);
    if (reading.ok) continue;
    // The first argument that does not read rejects the call; nothing runs.
    check(!reply.ok);
    const std::string prefix = invalid_prefix(arg.key, command.name);
    if (reading.missing) {
      check(reply.body == prefix + "command " + command.name + " missing required key " + arg.key);
    } else {
      check(starts_with(reply.body, prefix + "invalid type: ") || starts_with(reply.body, prefix + "invalid value: "));
    }
    check(calls.empty());
    return;
  }

  // Every argument read: the operation ran once with their values.
  if (!reply.ok) check(!starts_with(reply.body, "invalid args "));
  if (command.operation == nullptr) {
    check(calls.empty());
  } else {
    check(calls.size() == 1 && calls[0].operation == command.operation);
    const bool failed = operations_fail && !cannot_fail(command.operation);
    check(reply.ok == !failed);
    if (failed) check(reply.body == fuzz::failure_text);
  }
  const auto text_of = [&object](const char* key) { return *object.find_last(key)->as_string(); };
  const std::string name = command.name;
  if (name == "connect_peer") {
    check(calls[0].texts == std::vector<std::string>{text_of("peerIp")});
    check(calls[0].port == std::stoul(object.find_last("listenPort")->as_number()->text()));
  } else if (name == "connect_discovered_peer") {
    check(calls[0].texts == std::vector<std::string>{text_of("peerEndpoint")});
  } else if (name == "connect_signaling") {
    check(calls[0].texts == std::vector<std::string>{text_of("signalUrl"), text_of("bandId"), text_of("memberId"),
                                                     text_of("displayName"), text_of("publicEndpoint")});
    std::vector<std::string> locals;
    for (const json::Value& element : *object.find_last("localEndpoints")->as_array()) {
      locals.push_back(*element.as_string());
    }
    check(calls[0].list == locals);
  } else if (name == "set_volume") {
    // The nearest float, clamped to 0..1 by the engine.
    float expected = static_cast<float>(object.find_last("volume")->as_number()->as_f64());
    if (expected < 0.0F) expected = 0.0F;
    if (expected > 1.0F) expected = 1.0F;
    check(std::bit_cast<std::uint32_t>(load_f32(engine.volume)) == std::bit_cast<std::uint32_t>(expected));
    check(reply == app::Reply{true, "null"});
  } else if (name == "set_channel_mode") {
    check(engine.channels->load() == (*object.find_last("stereo")->as_bool() ? 2U : 1U));
    check(reply == app::Reply{true, "null"});
  }
  // A reply is JSON text; an error is any text.
  if (reply.ok) check(json::parse(reply.body).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fresh state objects for each input, so that everything the call
  // allocates is freed within it and the leak check can tell a leak.
  audio_engine::AudioEngineState engine;
  app::CommandContext context{&engine};

  // Byte 0: the name's index, or any other value for a fuzzed name that
  // runs up to the first zero byte; byte 1: bit 0 makes the operations fail.
  if (size < 2) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool operations_fail = (data[1] & 1U) != 0;
  std::string_view rest = bytes.substr(2);
  std::string name;
  if (data[0] < commands().size()) {
    name = commands()[data[0]].name;
  } else {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    name = rest.substr(0, end);
    rest = rest.substr(std::min(end + 1, rest.size()));
  }
  const std::string arguments_text(rest);

  fuzz::OperationLog& log = fuzz::operation_log();
  {
    std::lock_guard guard(log.lock);
    log.fail = operations_fail;
    log.calls.clear();
  }

  const CommandSpec* command = nullptr;
  for (const CommandSpec& c : commands()) {
    if (name == c.name) command = &c;
  }

  Answers answers;
  const bool handled = app::invoke_dispatch(context, name, arguments_text, answers.responder());
  check(handled == (command != nullptr));
  if (!handled) {
    check(answers.wait(false).empty());
    Answers framework;
    app::dispatch_or_reject(context, name, arguments_text, framework.responder());
    const auto replies = framework.wait(false);
    check(replies.size() == 1 && replies[0] == app::Reply{false, "Command " + name + " not found"});
    return 0;
  }

  const auto replies = answers.wait(true);
  check(replies.size() == 1);
  answers.wait_released();
  std::vector<fuzz::OperationCall> calls;
  {
    std::lock_guard guard(log.lock);
    calls = log.calls;
  }
  check_call(*command, arguments_text, operations_fail, replies[0], calls, engine);
  return 0;
}
