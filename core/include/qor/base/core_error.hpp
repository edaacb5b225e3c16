#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The codes the interface tests to decide how to show a failure. Several
// engine errors share one code ("internal"); the order is part of the API.
enum class ErrorCode : std::uint8_t {
  Locked,
  NotFound,
  InvalidInput,
  WrongPassword,
  AuthFailed,
  HostKeyRejected,
  Connection,
  Cancelled,
  Internal,
  HelloUnavailable,
  HelloKeyLost,
  Keystore,
};

constexpr auto json_enum_names(ErrorCode) {
  return std::array<std::string_view, 12>{
      "locked",     "notFound",  "invalidInput", "wrongPassword",    "authFailed",   "hostKeyRejected",
      "connection", "cancelled", "internal",     "helloUnavailable", "helloKeyLost", "keystore"};
}

std::string_view error_code_name(ErrorCode code);

// The engine's error: every fallible operation returns its result or one of
// these. A value type: the kind plus the text the failing operation gave.
class CoreError {
 public:
  enum class Kind : std::uint8_t {
    Locked,
    NotFound,
    InvalidInput,
    WrongPassword,
    AuthFailed,
    HostKeyRejected,
    Connection,
    Cancelled,
    Db,
    Io,
    Internal,
    HelloUnavailable,
    HelloKeyLost,
    Keystore,
  };

  static CoreError locked() { return CoreError(Kind::Locked, {}); }
  static CoreError not_found(std::string text) { return CoreError(Kind::NotFound, std::move(text)); }
  static CoreError invalid_input(std::string text) { return CoreError(Kind::InvalidInput, std::move(text)); }
  static CoreError wrong_password() { return CoreError(Kind::WrongPassword, {}); }
  static CoreError auth_failed(std::string text) { return CoreError(Kind::AuthFailed, std::move(text)); }
  static CoreError host_key_rejected(std::string text) {
    return CoreError(Kind::HostKeyRejected, std::move(text));
  }
  static CoreError connection(std::string text) { return CoreError(Kind::Connection, std::move(text)); }
  static CoreError cancelled() { return CoreError(Kind::Cancelled, {}); }
  // The database layer's own message.
  static CoreError db(std::string message) { return CoreError(Kind::Db, std::move(message)); }
  // An operating-system failure, shown the way the system words it, with the
  // error number: "No such file or directory (os error 2)".
  static CoreError io(std::error_code code);
  static CoreError io(std::string message) { return CoreError(Kind::Io, std::move(message)); }
  static CoreError internal(std::string text) { return CoreError(Kind::Internal, std::move(text)); }
  static CoreError hello_unavailable(std::string text) {
    return CoreError(Kind::HelloUnavailable, std::move(text));
  }
  static CoreError hello_key_lost() { return CoreError(Kind::HelloKeyLost, {}); }
  static CoreError keystore(std::string text) { return CoreError(Kind::Keystore, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // The payload text; empty for the kinds without one.
  const std::string& detail() const noexcept { return detail_; }
  ErrorCode code() const noexcept;
  // The display text, which is also the message of the API error reply.
  std::string message() const;
  // The kind's name and its payload in parentheses, as the fatal start-up
  // line shows it: NotFound("that host").
  std::string debug() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  CoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

std::string_view kind_name(CoreError::Kind kind);

// The error reply of the request command: {"code": ..., "message": ...}.
struct ApiError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;

  static ApiError from_core(const CoreError& error);

  friend bool operator==(const ApiError&, const ApiError&) = default;

  static constexpr auto json_fields() {
    return json::record("ApiError", json::field("code", &ApiError::code),
                        json::field("message", &ApiError::message));
  }
};

// The failure of one remote command run; folds into a CoreError before it
// leaves the command runner.
class RemoteError {
 public:
  enum class Kind : std::uint8_t { CoreFailure, TimedOut, SudoPasswordNeeded, SudoPasswordRejected, SudoUnavailable };

  static RemoteError core_failure(CoreError error) {
    return RemoteError(Kind::CoreFailure, std::move(error), 0, {});
  }
  static RemoteError timed_out(std::uint64_t seconds) { return RemoteError(Kind::TimedOut, {}, seconds, {}); }
  static RemoteError sudo_password_needed() { return RemoteError(Kind::SudoPasswordNeeded, {}, 0, {}); }
  static RemoteError sudo_password_rejected() { return RemoteError(Kind::SudoPasswordRejected, {}, 0, {}); }
  static RemoteError sudo_unavailable(std::string reason) {
    return RemoteError(Kind::SudoUnavailable, {}, 0, std::move(reason));
  }

  Kind kind() const noexcept { return kind_; }
  std::uint64_t seconds() const noexcept { return seconds_; }
  std::string message() const;
  // Folds into the engine's error: a time-out is a connection failure, the
  // sudo password cases are authentication failures, missing sudo is bad input.
  CoreError to_core() const;

 private:
  RemoteError(Kind kind, std::optional<CoreError> core, std::uint64_t seconds, std::string text)
      : kind_(kind), core_(std::move(core)), seconds_(seconds), text_(std::move(text)) {}

  Kind kind_;
  std::optional<CoreError> core_;
  std::uint64_t seconds_;
  std::string text_;
};

// The error's display text with its first character upper-cased (full
// Unicode mapping, so a leading "ß" becomes "SS"): the start of a step
// sentence such as "Connection error: ...".
std::string error_sentence(const CoreError& error);
std::string error_sentence(const RemoteError& error);

// An error that another attempt would only repeat, so the user has to act
// first: locked, not found, refused input, a failed login, a rejected host
// key, or a cancel. Work that retries by itself stops at these.
bool is_permanent(const CoreError& error);

// The answer to input that breaks a rule; the text says which rule.
inline tl::unexpected<CoreError> refuse(std::string text) { return tl::unexpected(CoreError::invalid_input(std::move(text))); }

}  // namespace qor

extern template struct qor::json::Codec<qor::ApiError>;
