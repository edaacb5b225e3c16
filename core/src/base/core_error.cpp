#include "qor/base/core_error.hpp"

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {
namespace {

constexpr std::string_view kHelloKeyLost =
    "Windows Hello can no longer unlock the vault because its key was removed or reset, so Windows Hello unlock "
    "was turned off. Unlock with your app password; you can turn Windows Hello on again in Settings > Security.";

// The payload as a quoted, escaped string, the way the debug form shows it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c); break;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view error_code_name(ErrorCode code) { return json_enum_names(code)[static_cast<std::size_t>(code)]; }

std::string_view kind_name(CoreError::Kind kind) {
  static constexpr std::string_view kNames[] = {
      "Locked",     "NotFound",  "InvalidInput", "WrongPassword", "AuthFailed",       "HostKeyRejected", "Connection",
      "Cancelled",  "Db",        "Io",           "Internal",      "HelloUnavailable", "HelloKeyLost",    "Keystore"};
  return kNames[static_cast<std::size_t>(kind)];
}

CoreError CoreError::io(std::error_code code) {
  // The system's own wording with its number, as the OS reports it.
  return CoreError(Kind::Io, code.message() + " (os error " + std::to_string(code.value()) + ")");
}

ErrorCode CoreError::code() const noexcept {
  static constexpr ErrorCode kCodes[] = {
      ErrorCode::Locked,           ErrorCode::NotFound,     ErrorCode::InvalidInput, ErrorCode::WrongPassword,
      ErrorCode::AuthFailed,       ErrorCode::HostKeyRejected, ErrorCode::Connection, ErrorCode::Cancelled,
      ErrorCode::Internal,         ErrorCode::Internal,     ErrorCode::Internal,     ErrorCode::HelloUnavailable,
      ErrorCode::HelloKeyLost,     ErrorCode::Keystore};
  return kCodes[static_cast<std::size_t>(kind_)];
}

std::string CoreError::message() const {
  switch (kind_) {
    case Kind::Locked: return "the vault is locked";
    case Kind::NotFound: return "not found: " + detail_;
    case Kind::WrongPassword: return "wrong password";
    case Kind::AuthFailed: return "authentication failed: " + detail_;
    case Kind::HostKeyRejected: return "host key rejected: " + detail_;
    case Kind::Connection: return "connection error: " + detail_;
    case Kind::Cancelled: return "cancelled";
    case Kind::HelloKeyLost: return std::string(kHelloKeyLost);
    case Kind::InvalidInput:
    case Kind::Db:
    case Kind::Io:
    case Kind::Internal:
    case Kind::HelloUnavailable:
    case Kind::Keystore: return detail_;
  }
  return detail_;
}

std::string CoreError::debug() const {
  std::string out(kind_name(kind_));
  switch (kind_) {
    case Kind::Locked:
    case Kind::WrongPassword:
    case Kind::Cancelled:
    case Kind::HelloKeyLost: return out;
    default: return out + "(" + quoted(detail_) + ")";
  }
}

ApiError ApiError::from_core(const CoreError& error) { return ApiError{error.code(), error.message()}; }

std::string RemoteError::message() const {
  switch (kind_) {
    case Kind::CoreFailure: return core_->message();
    case Kind::TimedOut: return "the command did not finish within " + std::to_string(seconds_) + " seconds";
    case Kind::SudoPasswordNeeded: return "sudo on this host needs a password";
    case Kind::SudoPasswordRejected: return "sudo did not accept the password";
    case Kind::SudoUnavailable: return text_;
  }
  return text_;
}

CoreError RemoteError::to_core() const {
  switch (kind_) {
    case Kind::CoreFailure: return *core_;
    case Kind::TimedOut: return CoreError::connection(message());
    case Kind::SudoPasswordNeeded:
    case Kind::SudoPasswordRejected: return CoreError::auth_failed(message());
    case Kind::SudoUnavailable: return CoreError::invalid_input(text_);
  }
  return CoreError::internal(message());
}

std::string error_sentence(const CoreError& error) { return upper_first(error.message()); }

bool is_permanent(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Locked:
    case CoreError::Kind::NotFound:
    case CoreError::Kind::InvalidInput:
    case CoreError::Kind::AuthFailed:
    case CoreError::Kind::HostKeyRejected:
    case CoreError::Kind::Cancelled:
      return true;
    default:
      return false;
  }
}

std::string error_sentence(const RemoteError& error) { return upper_first(error.message()); }

}  // namespace qor

template struct qor::json::Codec<qor::ApiError>;
