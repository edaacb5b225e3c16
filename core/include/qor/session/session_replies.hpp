#pragma once

// Replies about open terminal sessions: the outcome of sending one text to
// several terminals, and what is known about the shell of a session's host.
// Written only, never read.

#include <string>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// A session that did not take the text, with the error that stopped it.
struct SkippedSend {
  Uuid session_id;
  std::string reason;

  friend bool operator==(const SkippedSend&, const SkippedSend&) = default;
  static constexpr auto json_fields() {
    return json::record("SkippedSend", json::field("sessionId", &SkippedSend::session_id),
                        json::field("reason", &SkippedSend::reason));
  }
};

// Every requested session lands in exactly one of the two lists, in the
// order of the request.
struct SendReport {
  std::vector<Uuid> sent;
  std::vector<SkippedSend> skipped;

  friend bool operator==(const SendReport&, const SendReport&) = default;
  static constexpr auto json_fields() {
    return json::record("SendReport", json::field("sent", &SendReport::sent),
                        json::field("skipped", &SendReport::skipped));
  }
};

struct ShellIntegrationInfo {
  Uuid session_id;
  bool windows = false;
  // "cmd", "powershell", "posix" or "unknown".
  std::string default_shell;

  friend bool operator==(const ShellIntegrationInfo&, const ShellIntegrationInfo&) = default;
  static constexpr auto json_fields() {
    return json::record("ShellIntegrationInfo", json::field("sessionId", &ShellIntegrationInfo::session_id),
                        json::field("windows", &ShellIntegrationInfo::windows),
                        json::field("defaultShell", &ShellIntegrationInfo::default_shell));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::SkippedSend>;
extern template struct qor::json::Codec<qor::SendReport>;
extern template struct qor::json::Codec<qor::ShellIntegrationInfo>;
