#pragma once

// What to run on a host and what came back: the records every caller of the
// command runner builds and reads. Free of Asio so that the text helpers that
// read them (sudo classification, summaries) build anywhere.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qor/base/secret.hpp"

namespace qor {

// How a POSIX command reaches root. The password, when there is one, stays
// in a wiping buffer and only ever travels on the command's standard input.
struct SudoMode {
  enum class Kind : std::uint8_t { None, Passwordless, Password };
  Kind kind = Kind::None;
  SecretBuffer password;  // Password only

  static SudoMode none() { return {}; }
  static SudoMode passwordless() { return SudoMode{Kind::Passwordless, {}}; }
  static SudoMode with_password(SecretBuffer password) { return SudoMode{Kind::Password, std::move(password)}; }
};

// The time limit of a run when the caller sets none.
inline constexpr std::chrono::nanoseconds kDefaultRemoteTimeout = std::chrono::seconds(60);

struct RemoteCommand {
  // The shell command; wrapped into `sh -c` (and sudo) before it is sent.
  std::string command;
  // Written to the command's standard input before end-of-file; absent: only
  // end-of-file is sent. Kept in a wiping buffer because callers pass key
  // material and file contents through it.
  std::optional<SecretBuffer> input;
  // A complete command line sent unchanged instead of `command` (no sh, no
  // sudo); only with SudoMode::None.
  std::optional<std::string> raw_command;
  SudoMode sudo;
  // The limit of the whole run, connecting included.
  std::chrono::nanoseconds timeout = kDefaultRemoteTimeout;
};

// Each stream keeps at most about this much; the rest is read and dropped.
inline constexpr std::size_t kRemoteOutputLimit = 1024 * 1024;

struct RemoteOutput {
  // Standard output and standard error, decoded as UTF-8 (invalid sequences
  // read as U+FFFD).
  std::string out;
  std::string err;
  // Always present in an output a run returns: a run that ends without one
  // fails instead.
  std::optional<std::uint32_t> exit_status;
  // Output past the limit was dropped from that stream. A caller that writes
  // back what it read refuses a truncated read.
  bool out_truncated = false;
  bool err_truncated = false;

  bool truncated() const noexcept { return out_truncated || err_truncated; }
  bool succeeded() const noexcept { return exit_status == 0u; }
};

// How a streamed run ended.
struct StreamEnd {
  enum class Kind : std::uint8_t { Finished, Cancelled };
  Kind kind = Kind::Finished;
  // Present when Finished.
  std::optional<std::uint32_t> exit_status;
};

}  // namespace qor
