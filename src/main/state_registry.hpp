#pragma once
// The application's state objects: at most one value per type, owned from
// registration until the process ends (they are never destroyed). Filled on
// the main thread at start-up, before any command can arrive; read-only
// afterwards, so any thread may then look a value up.

#include <cxxabi.h>

#include <cstdlib>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace ruvane::startup {

// The full name of a type, as the language writes it
// ("ruvane::audio_engine::AudioEngineState").
std::string type_name(const std::type_info& type);

class StateRegistry {
 public:
  // Takes the value for the life of the process. Fails with "state for type
  // '{}' is already being managed" when a value of this type is registered.
  // Main thread, at start-up.
  template <class T>
  std::expected<T*, std::string> manage(std::unique_ptr<T> value) {
    const std::type_index key(typeid(T));
    if (values_.contains(key)) {
      return std::unexpected("state for type '" + type_name(typeid(T)) + "' is already being managed");
    }
    T* raw = value.release();  // never destroyed: commands may use it until the process ends
    values_.emplace(key, raw);
    return raw;
  }

  // The registered value of this type, or null. Any thread after start-up.
  template <class T>
  T* get() const {
    const auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second);
  }

 private:
  std::map<std::type_index, void*> values_;
};

}  // namespace ruvane::startup
