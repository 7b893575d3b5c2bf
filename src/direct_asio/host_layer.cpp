/*
 * Turns driver failures into names for error texts. error_kind_name names each AsioErrorKind, and
 * error_kind_from_status maps a raw status onto a kind. LoadError::name builds a load failure's
 * name, nesting the initialization kind in parentheses.
 */
#include "direct_asio/host_layer.hpp"

namespace ruvane::direct_asio {

std::string_view error_kind_name(AsioErrorKind kind) noexcept {
  switch (kind) {
    case AsioErrorKind::NoDrivers: return "NoDrivers";
    case AsioErrorKind::HardwareMalfunction: return "HardwareMalfunction";
    case AsioErrorKind::InvalidInput: return "InvalidInput";
    case AsioErrorKind::BadMode: return "BadMode";
    case AsioErrorKind::HardwareStuck: return "HardwareStuck";
    case AsioErrorKind::NoRate: return "NoRate";
    case AsioErrorKind::NoMemory: return "ASE_NoMemory";
    case AsioErrorKind::InvalidBufferSize: return "InvalidBufferSize";
    case AsioErrorKind::UnknownError: return "UnknownError";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "UnknownError";
}

std::optional<AsioErrorKind> error_kind_from_status(std::int64_t status) noexcept {
  switch (status) {
    case 0:
    // Both success statuses give no kind. Every unlisted status, positive or negative, becomes
    // UnknownError, and InvalidBufferSize never comes from here.
    case 0x3F4847A0: return std::nullopt;
    case -1000: return AsioErrorKind::NoDrivers;
    case -999: return AsioErrorKind::HardwareMalfunction;
    case -998: return AsioErrorKind::InvalidInput;
    case -997: return AsioErrorKind::BadMode;
    case -996: return AsioErrorKind::HardwareStuck;
    case -995: return AsioErrorKind::NoRate;
    case -994: return AsioErrorKind::NoMemory;
    default: return AsioErrorKind::UnknownError;
  }
}

std::string LoadError::name() const {
  switch (kind) {
    case Kind::LoadDriverFailed: return "LoadDriverFailed";
    case Kind::DriverAlreadyExists: return "DriverAlreadyExists";
    case Kind::InitializationFailed:
      // initialization_error is read only in this case.
      return "InitializationFailed(" + std::string(error_kind_name(initialization_error)) + ")";
  }
  return "LoadDriverFailed";
}

}  // namespace ruvane::direct_asio
