#pragma once
// An operating-system error as it appears inside Ruvane's error texts: the
// system's message for it, " (os error ", the decimal code and ")".

#include <string>

namespace ruvane {

struct OsError {
  int code = 0;  // the system's error number; 0 when there is none
  std::string message;

  // "Address already in use (os error 98)"; the bare message when the code is 0.
  std::string to_string() const;
  // The error's category, e.g. "ConnectionRefused", "TimedOut", "Other".
  const char* kind_name() const noexcept;

  // The error the system reports for `code` (its message filled in).
  static OsError from_code(int code);
};

// "{message} (os error {code})" for the system's error number `code`.
// Any thread; not real-time safe.
std::string os_error_text(int code);

}  // namespace ruvane
