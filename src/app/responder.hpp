#pragma once
// The answer to one command call. Resolves with a JSON reply or rejects with
// an error text, exactly once: later answers are ignored. Copies share the
// one answer, so a responder can travel to a task or another thread.
//
// Any thread may answer; the sink runs on the answering thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ruvane::app {

struct Reply {
  bool ok = false;
  // ok: the JSON reply text; otherwise the error text (not JSON-quoted).
  std::string body;

  friend bool operator==(const Reply&, const Reply&) = default;
};

class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  explicit Responder(Sink sink);

  // Answers with a JSON value (already written JSON text).
  void resolve(std::string json_reply) const;
  // Answers with an error text; the carrier quotes it as a JSON string.
  void reject(std::string error_text) const;

  // Whether an answer has been given.
  bool answered() const noexcept;

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void answer(Reply reply) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace ruvane::app
