/*
 * Turns a type's compiler-given name into readable form through the Itanium ABI demangler, and
 * falls back to the raw name when demangling fails.
 */
#include "main/state_registry.hpp"

namespace ruvane::startup {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace ruvane::startup
