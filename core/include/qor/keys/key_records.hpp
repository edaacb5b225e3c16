#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The records of the key operations' requests, replies and progress.

// What to generate: an Ed25519 key pair or a 4096-bit RSA key pair. (The
// `keyType` of a stored credential is the SSH type name, another value.)
enum class KeyType : std::uint8_t { Ed25519, Rsa };

constexpr auto json_enum_names(KeyType) { return std::array<std::string_view, 2>{"ed25519", "rsa"}; }

// The input of generateKey.
struct GenerateKeyInput {
  std::string label;
  KeyType key_type = KeyType::Ed25519;
  std::optional<std::string> comment;  // none or blank: the operation picks one

  static constexpr auto json_fields() {
    using G = GenerateKeyInput;
    return json::record("GenerateKeyInput", json::field("label", &G::label), json::field("keyType", &G::key_type),
                        json::field("comment", &G::comment));
  }
};

// One login on one host: the host's own login (no account) or one of the
// accounts that apply to it. The array form may leave the account out.
struct KeyTarget {
  Uuid host_id;
  std::optional<Uuid> account_id;

  friend bool operator==(const KeyTarget&, const KeyTarget&) = default;
  static constexpr auto json_fields() {
    return json::record("KeyTarget", json::field("hostId", &KeyTarget::host_id),
                        json::field("accountId", &KeyTarget::account_id, json::defaulted));
  }
};

// The input of deployKey. `operationId` is the caller's, echoed in the reply
// and in every progress event; `origin` is the window that answers prompts.
struct DeployKeyInput {
  Uuid operation_id;
  Uuid credential_id;
  std::vector<KeyTarget> targets;
  std::optional<std::string> origin;

  static constexpr auto json_fields() {
    using D = DeployKeyInput;
    return json::record("DeployKeyInput", json::field("operationId", &D::operation_id),
                        json::field("credentialId", &D::credential_id), json::field("targets", &D::targets),
                        json::field("origin", &D::origin));
  }
};

// The input of rotateKey: the key credential to replace everywhere.
struct RotateKeyInput {
  Uuid operation_id;
  Uuid credential_id;
  std::optional<std::string> origin;

  static constexpr auto json_fields() {
    using R = RotateKeyInput;
    return json::record("RotateKeyInput", json::field("operationId", &R::operation_id),
                        json::field("credentialId", &R::credential_id), json::field("origin", &R::origin));
  }
};

// The input of setPasswordLogin; no account means the host's own login.
struct PasswordLoginInput {
  Uuid host_id;
  std::optional<Uuid> account_id;
  bool enabled = false;
  std::optional<std::string> origin;

  static constexpr auto json_fields() {
    using P = PasswordLoginInput;
    return json::record("PasswordLoginInput", json::field("hostId", &P::host_id),
                        json::field("accountId", &P::account_id), json::field("enabled", &P::enabled),
                        json::field("origin", &P::origin));
  }
};

enum class KeyOperationKind : std::uint8_t { Deploy, Rotate };

constexpr auto json_enum_names(KeyOperationKind) { return std::array<std::string_view, 2>{"deploy", "rotate"}; }

// Where one login of a running key operation stands. Waiting and working
// are followed by more progress; every other state is the login's last.
enum class KeyHostState : std::uint8_t {
  Waiting,
  Working,
  Deployed,
  AlreadyPresent,
  Rotated,
  OldKeyKept,
  VerifyFailed,
  Failed,
};

constexpr auto json_enum_names(KeyHostState) {
  return std::array<std::string_view, 8>{"waiting",    "working",   "deployed",     "alreadyPresent",
                                         "rotated",    "oldKeyKept", "verifyFailed", "failed"};
}

// One login's outcome, or its step while it is worked on.
struct KeyHostResult {
  Uuid host_id;
  std::string host_name;
  std::optional<Uuid> account_id;
  std::optional<std::string> account_label;  // present exactly with account_id
  std::string username;
  KeyHostState status = KeyHostState::Waiting;
  std::optional<std::string> message;

  friend bool operator==(const KeyHostResult&, const KeyHostResult&) = default;
  static constexpr auto json_fields() {
    using K = KeyHostResult;
    return json::record("KeyHostResult", json::field("hostId", &K::host_id), json::field("hostName", &K::host_name),
                        json::field("accountId", &K::account_id), json::field("accountLabel", &K::account_label),
                        json::field("username", &K::username), json::field("status", &K::status),
                        json::field("message", &K::message));
  }
};

// The reply of deployKey and rotateKey.
struct KeyOperation {
  Uuid operation_id;
  KeyOperationKind kind = KeyOperationKind::Deploy;
  Uuid credential_id;                    // the key the logins were given
  std::optional<Uuid> old_credential_id;  // a rotation's replaced key
  std::vector<KeyHostResult> results;

  static constexpr auto json_fields() {
    using K = KeyOperation;
    return json::record("KeyOperation", json::field("operationId", &K::operation_id), json::field("kind", &K::kind),
                        json::field("credentialId", &K::credential_id),
                        json::field("oldCredentialId", &K::old_credential_id), json::field("results", &K::results));
  }
};

// The data of the keyOperationProgress event.
struct KeyOperationProgress {
  Uuid operation_id;
  KeyHostResult result;

  static constexpr auto json_fields() {
    return json::record("KeyOperationProgress", json::field("operationId", &KeyOperationProgress::operation_id),
                        json::field("result", &KeyOperationProgress::result));
  }
};

// What the credential health report found, and the fix it proposes.
enum class KeyIssueKind : std::uint8_t { PasswordLogin, WeakKey, OldKey, Unused };
enum class KeyIssueFix : std::uint8_t { DeployKey, Rotate, Delete };

constexpr auto json_enum_names(KeyIssueKind) {
  return std::array<std::string_view, 4>{"passwordLogin", "weakKey", "oldKey", "unused"};
}
constexpr auto json_enum_names(KeyIssueFix) { return std::array<std::string_view, 3>{"deployKey", "rotate", "delete"}; }

// One item of the report: a credential as a whole (no host), or one login.
struct KeyHealthIssue {
  KeyIssueKind issue = KeyIssueKind::Unused;
  KeyIssueFix fix = KeyIssueFix::Delete;
  std::optional<Uuid> credential_id;
  std::optional<std::string> credential_label;
  std::optional<Uuid> host_id;
  std::optional<std::string> host_name;
  std::optional<Uuid> account_id;
  std::optional<std::string> account_label;
  std::optional<std::string> username;
  std::string detail;

  friend bool operator==(const KeyHealthIssue&, const KeyHealthIssue&) = default;
  static constexpr auto json_fields() {
    using K = KeyHealthIssue;
    return json::record("KeyHealthIssue", json::field("issue", &K::issue), json::field("fix", &K::fix),
                        json::field("credentialId", &K::credential_id),
                        json::field("credentialLabel", &K::credential_label), json::field("hostId", &K::host_id),
                        json::field("hostName", &K::host_name), json::field("accountId", &K::account_id),
                        json::field("accountLabel", &K::account_label), json::field("username", &K::username),
                        json::field("detail", &K::detail));
  }
};

// The reply of getCredentialHealth, with the age limit it applied (0: no
// key counts as old).
struct CredentialHealth {
  std::vector<KeyHealthIssue> items;
  std::uint32_t key_max_age_days = 365;

  static constexpr auto json_fields() {
    return json::record("CredentialHealth", json::field("items", &CredentialHealth::items),
                        json::field("keyMaxAgeDays", &CredentialHealth::key_max_age_days));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::GenerateKeyInput>;
extern template struct qor::json::Codec<qor::KeyTarget>;
extern template struct qor::json::Codec<qor::DeployKeyInput>;
extern template struct qor::json::Codec<qor::RotateKeyInput>;
extern template struct qor::json::Codec<qor::PasswordLoginInput>;
extern template struct qor::json::Codec<qor::KeyHostResult>;
extern template struct qor::json::Codec<qor::KeyOperation>;
extern template struct qor::json::Codec<qor::KeyOperationProgress>;
extern template struct qor::json::Codec<qor::KeyHealthIssue>;
extern template struct qor::json::Codec<qor::CredentialHealth>;
