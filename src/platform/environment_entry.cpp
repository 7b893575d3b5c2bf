#include "platform/environment_entry.hpp"

#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvane::platform {
namespace {

// An environment table of our own: the other entries' pointers, the added
// entry and the closing null.
struct Table {
  std::string entry;
  std::vector<char*> pointers;
};

std::mutex overlay_mutex;

// Every table made, by the other entries it holds and the added entry.
// Guarded by overlay_mutex; never shrinks.
using TableKey = std::pair<std::vector<char*>, std::string>;
std::map<TableKey, std::unique_ptr<Table>>& tables() {
  static auto* made = new std::map<TableKey, std::unique_ptr<Table>>();
  return *made;
}

Table& table_for(char** base, const std::string& name, const std::string& value) {
  const std::string name_with_equals = name + "=";
  std::vector<char*> others;
  for (char** existing = base; existing != nullptr && *existing != nullptr; ++existing) {
    if (!std::string_view(*existing).starts_with(name_with_equals)) others.push_back(*existing);
  }
  auto& slot = tables()[{others, name_with_equals + value}];
  if (!slot) {
    slot = std::make_unique<Table>();
    slot->entry = name_with_equals + value;
    slot->pointers = std::move(others);
    slot->pointers.push_back(slot->entry.data());
    slot->pointers.push_back(nullptr);
  }
  return *slot;
}

}  // namespace

void with_environment_entry(const std::string& name, const std::string& value,
                            const std::function<void()>& work) {
  std::lock_guard lock(overlay_mutex);
  // A release store: the table is complete before a reader can find it.
  std::atomic_ref<char**> published(environ);
  char** const before = published.load(std::memory_order_acquire);
  char** const ours = table_for(before, name, value).pointers.data();
  published.store(ours, std::memory_order_release);
  work();
  if (published.load(std::memory_order_acquire) == ours) {
    published.store(before, std::memory_order_release);
  }
}

}  // namespace ruvane::platform
