#pragma once

// The records of terminal sessions as the interface sees them: what a
// session is opened to (SessionTarget), its connection state (SessionState)
// and everything known about one open session (SessionInfo). Targets are
// read from requests and saved workspaces and written back; states and
// infos are only written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// What a session or connection is opened to: a saved host (with one of its
// accounts, or its own login) or a quick target typed by the user.
struct SessionTarget {
  // The variants hold no member initializers (see json/record.hpp).
  struct Host {
    Uuid host_id;
    std::optional<Uuid> account_id;

    friend bool operator==(const Host&, const Host&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SessionTarget", "host", json::field("hostId", &Host::host_id),
                              json::field("accountId", &Host::account_id));
    }
  };

  struct Quick {
    std::string username;
    std::string address;
    std::uint16_t port;
    std::optional<Uuid> credential_id;

    friend bool operator==(const Quick&, const Quick&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SessionTarget", "quick", json::field("username", &Quick::username),
                              json::field("address", &Quick::address), json::field("port", &Quick::port),
                              json::field("credentialId", &Quick::credential_id));
    }
  };

  std::variant<Host, Quick> kind;

  static SessionTarget host(Uuid host_id, std::optional<Uuid> account_id = std::nullopt) {
    return {Host{host_id, account_id}};
  }
  static SessionTarget quick(std::string username, std::string address, std::uint16_t port,
                             std::optional<Uuid> credential_id = std::nullopt) {
    return {Quick{std::move(username), std::move(address), port, credential_id}};
  }

  const Host* as_host() const noexcept { return std::get_if<Host>(&kind); }
  const Quick* as_quick() const noexcept { return std::get_if<Quick>(&kind); }

  friend bool operator==(const SessionTarget&, const SessionTarget&) = default;
  static constexpr auto json_fields() { return json::tagged("SessionTarget", "kind", &SessionTarget::kind); }
};

// The connection state of a session, written as an object of its own whose
// "state" key names the variant: {"state":"connected"}.
struct SessionState {
  struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Connecting>("SessionState", "connecting"); }
  };
  struct Authenticating {
    friend bool operator==(const Authenticating&, const Authenticating&) = default;
    static constexpr auto json_fields() {
      return json::unit_variant<Authenticating>("SessionState", "authenticating");
    }
  };
  struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Connected>("SessionState", "connected"); }
  };
  // Waiting before an automatic reconnection.
  struct Reconnecting {
    std::uint32_t attempt;
    std::uint64_t retry_in_ms;
    std::string reason;

    friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SessionState", "reconnecting", json::field("attempt", &Reconnecting::attempt),
                              json::field("retryInMs", &Reconnecting::retry_in_ms),
                              json::field("reason", &Reconnecting::reason));
    }
  };
  // The shell ended; the session stays listed until reconnected or closed.
  struct Closed {
    std::string reason;
    std::optional<std::uint32_t> exit_status;

    friend bool operator==(const Closed&, const Closed&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SessionState", "closed", json::field("reason", &Closed::reason),
                              json::field("exitStatus", &Closed::exit_status));
    }
  };
  // A connection attempt failed for good.
  struct Failed {
    std::string error;

    friend bool operator==(const Failed&, const Failed&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SessionState", "failed", json::field("error", &Failed::error));
    }
  };

  std::variant<Connecting, Authenticating, Connected, Reconnecting, Closed, Failed> state;

  static SessionState connecting() { return {Connecting{}}; }
  static SessionState authenticating() { return {Authenticating{}}; }
  static SessionState connected() { return {Connected{}}; }
  static SessionState reconnecting(std::uint32_t attempt, std::uint64_t retry_in_ms, std::string reason) {
    return {Reconnecting{attempt, retry_in_ms, std::move(reason)}};
  }
  static SessionState closed(std::string reason, std::optional<std::uint32_t> exit_status) {
    return {Closed{std::move(reason), exit_status}};
  }
  static SessionState failed(std::string error) { return {Failed{std::move(error)}}; }

  bool is_connected() const noexcept { return std::holds_alternative<Connected>(state); }
  // Closed or failed: the end of a connected period.
  bool is_down() const noexcept {
    return std::holds_alternative<Closed>(state) || std::holds_alternative<Failed>(state);
  }
  // The value of the "state" key.
  std::string_view name() const noexcept;

  friend bool operator==(const SessionState&, const SessionState&) = default;
  static constexpr auto json_fields() { return json::tagged("SessionState", "state", &SessionState::state); }
};

// Everything the interface knows about one open session.
struct SessionInfo {
  Uuid id;
  SessionTarget target;
  std::optional<Uuid> host_id;
  std::string title;
  SessionState state = SessionState::connecting();
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<Uuid> profile_id;
  std::optional<std::string> cwd;
  std::optional<std::string> cwd_source;
  bool cwd_followable = true;
  std::optional<Uuid> account_id;
  std::optional<std::string> account_label;
  std::string username;
  bool admin = false;
  bool logging = false;
  std::optional<std::string> log_path;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
  static constexpr auto json_fields() {
    using S = SessionInfo;
    return json::record("SessionInfo", json::field("id", &S::id), json::field("target", &S::target),
                        json::field("hostId", &S::host_id), json::field("title", &S::title),
                        json::field("state", &S::state), json::field("cols", &S::cols),
                        json::field("rows", &S::rows), json::field("profileId", &S::profile_id),
                        json::field("cwd", &S::cwd), json::field("cwdSource", &S::cwd_source),
                        json::field("cwdFollowable", &S::cwd_followable), json::field("accountId", &S::account_id),
                        json::field("accountLabel", &S::account_label), json::field("username", &S::username),
                        json::field("admin", &S::admin), json::field("logging", &S::logging),
                        json::field("logPath", &S::log_path));
  }
};

// The "session" value of the event sessionChanged.
struct SessionChanged {
  SessionInfo session;

  friend bool operator==(const SessionChanged&, const SessionChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("SessionChanged", json::field("session", &SessionChanged::session));
  }
};

// --- Event payloads ---------------------------------------------------------

struct SudoPromptChanged {
  Uuid session_id;
  bool offered = false;
  friend bool operator==(const SudoPromptChanged&, const SudoPromptChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("SudoPromptChanged", json::field("sessionId", &SudoPromptChanged::session_id),
                        json::field("offered", &SudoPromptChanged::offered));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::SessionTarget>;
extern template struct qor::json::Codec<qor::SessionState>;
extern template struct qor::json::Codec<qor::SessionInfo>;
extern template struct qor::json::Codec<qor::SessionChanged>;
extern template struct qor::json::Codec<qor::SudoPromptChanged>;
