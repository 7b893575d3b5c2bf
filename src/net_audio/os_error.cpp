/*
 * Wraps an operating-system error number together with its message. from_code takes the text from
 * the system error category, to_string appends the number unless it is zero, and kind_name maps
 * common errno values to fixed category names, reporting any value it does not list as Other.
 */
#include "net_audio/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace ruvane::net_audio {

std::string OsError::to_string() const {
  // With code 0 the message stands alone, with no "(os error 0)" suffix.
  if (code == 0) return message;
  return fmt::format("{} (os error {})", message, code);
}

OsError OsError::from_code(int error_code) {
  return OsError{error_code, std::system_category().message(error_code)};
}

const char* OsError::kind_name() const noexcept {
  switch (code) {
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ENETUNREACH: return "NetworkUnreachable";
    case EHOSTUNREACH: return "HostUnreachable";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EINVAL: return "InvalidInput";
    case EMSGSIZE: return "Uncategorized";
    case ENOBUFS:
    case ENOMEM: return "OutOfMemory";
    default: return "Other";
  }
}

}  // namespace ruvane::net_audio
