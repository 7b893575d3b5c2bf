/*
 * Turns a system error number into Ruvane's error text and a rough category name. from_code fills
 * the message from the system category, to_string adds the code, and os_error_text joins the two
 * steps.
 */
#include "common/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace ruvane {

std::string OsError::to_string() const {
  // A code of 0 means no system error, so there is no " (os error 0)" suffix.
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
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
    // EMSGSIZE is listed so that it gives "Uncategorized" rather than the default "Other".
    case EMSGSIZE: return "Uncategorized";
    case ENOBUFS:
    case ENOMEM: return "OutOfMemory";
    default: return "Other";
  }
}

std::string os_error_text(int code) { return OsError::from_code(code).to_string(); }

}  // namespace ruvane
