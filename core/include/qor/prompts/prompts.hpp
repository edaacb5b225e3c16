#pragma once

// Questions for the user: what a pending prompt asks (PromptKind), the
// request the interface shows ({"id", "sessionId", "origin", "kind"}) and
// the entries of `listPendingPrompts`. The registry that asks them is
// prompt_registry.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// One question of a keyboard-interactive request.
struct InteractivePrompt {
  std::string prompt;
  bool echo = false;  // whether the answer may be shown while typed

  friend bool operator==(const InteractivePrompt&, const InteractivePrompt&) = default;
  static constexpr auto json_fields() {
    return json::record("InteractivePrompt", json::field("prompt", &InteractivePrompt::prompt),
                        json::field("echo", &InteractivePrompt::echo));
  }
};

// The variants of PromptKind, each tagged by "kind" beside its own keys.
struct HostKeyUnknownPrompt {
  std::string host;
  std::uint16_t port = 0;
  std::string key_type;
  std::string fingerprint;

  friend bool operator==(const HostKeyUnknownPrompt&, const HostKeyUnknownPrompt&) = default;
  static constexpr auto json_fields() {
    using P = HostKeyUnknownPrompt;
    return json::variant_of("PromptKind", "hostKeyUnknown", json::field("host", &P::host),
                            json::field("port", &P::port), json::field("keyType", &P::key_type),
                            json::field("fingerprint", &P::fingerprint));
  }
};

struct HostKeyChangedPrompt {
  std::string host;
  std::uint16_t port = 0;
  std::string key_type;
  std::string fingerprint;
  std::vector<std::string> known_fingerprints;  // the fingerprints on record

  friend bool operator==(const HostKeyChangedPrompt&, const HostKeyChangedPrompt&) = default;
  static constexpr auto json_fields() {
    using P = HostKeyChangedPrompt;
    return json::variant_of("PromptKind", "hostKeyChanged", json::field("host", &P::host),
                            json::field("port", &P::port), json::field("keyType", &P::key_type),
                            json::field("fingerprint", &P::fingerprint),
                            json::field("knownFingerprints", &P::known_fingerprints));
  }
};

struct PasswordPrompt {
  std::string username;
  std::string host;

  friend bool operator==(const PasswordPrompt&, const PasswordPrompt&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("PromptKind", "password", json::field("username", &PasswordPrompt::username),
                            json::field("host", &PasswordPrompt::host));
  }
};

struct KeyPassphrasePrompt {
  std::string key_label;

  friend bool operator==(const KeyPassphrasePrompt&, const KeyPassphrasePrompt&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("PromptKind", "keyPassphrase", json::field("keyLabel", &KeyPassphrasePrompt::key_label));
  }
};

struct SudoPasswordPrompt {
  std::string username;
  std::string host;
  // True when sudo refused the password typed for the question before
  // this one; absent on the first question.
  std::optional<bool> again;

  friend bool operator==(const SudoPasswordPrompt&, const SudoPasswordPrompt&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("PromptKind", "sudoPassword", json::field("username", &SudoPasswordPrompt::username),
                            json::field("host", &SudoPasswordPrompt::host),
                            json::field("again", &SudoPasswordPrompt::again, json::omit_if_absent, json::defaulted));
  }
};

struct KeyboardInteractivePrompt {
  std::string username;
  std::string host;
  std::string name;
  std::string instructions;
  std::vector<InteractivePrompt> prompts;

  friend bool operator==(const KeyboardInteractivePrompt&, const KeyboardInteractivePrompt&) = default;
  static constexpr auto json_fields() {
    using P = KeyboardInteractivePrompt;
    return json::variant_of("PromptKind", "keyboardInteractive", json::field("username", &P::username),
                            json::field("host", &P::host), json::field("name", &P::name),
                            json::field("instructions", &P::instructions), json::field("prompts", &P::prompts));
  }
};

struct FileConflictPrompt {
  Uuid transfer_id;
  std::string target;
  std::optional<std::uint64_t> source_size;
  std::optional<std::int64_t> source_modified;  // seconds since the Unix epoch
  std::optional<std::uint64_t> target_size;
  std::optional<std::int64_t> target_modified;

  friend bool operator==(const FileConflictPrompt&, const FileConflictPrompt&) = default;
  static constexpr auto json_fields() {
    using P = FileConflictPrompt;
    return json::variant_of(
        "PromptKind", "fileConflict", json::field("transferId", &P::transfer_id), json::field("target", &P::target),
        json::field("sourceSize", &P::source_size), json::field("sourceModified", &P::source_modified),
        json::field("targetSize", &P::target_size), json::field("targetModified", &P::target_modified));
  }
};

// What a prompt asks.
struct PromptKind {
  std::variant<HostKeyUnknownPrompt, HostKeyChangedPrompt, PasswordPrompt, KeyPassphrasePrompt, SudoPasswordPrompt,
               KeyboardInteractivePrompt, FileConflictPrompt>
      kind;

  friend bool operator==(const PromptKind&, const PromptKind&) = default;
  static constexpr auto json_fields() { return json::tagged("PromptKind", "kind", &PromptKind::kind); }
};

// One question as the interface shows it. `session_id` and `origin` let it
// pick the window: the one holding the session, else the one named by the
// origin, else the main window.
struct PromptRequest {
  Uuid id;
  std::optional<Uuid> session_id;
  std::optional<std::string> origin;
  PromptKind kind;

  friend bool operator==(const PromptRequest&, const PromptRequest&) = default;
  static constexpr auto json_fields() {
    return json::record("PromptRequest", json::field("id", &PromptRequest::id),
                        json::field("sessionId", &PromptRequest::session_id),
                        json::field("origin", &PromptRequest::origin), json::field("kind", &PromptRequest::kind));
  }
};

// One entry of `listPendingPrompts`.
struct PendingPrompt {
  PromptRequest request;
  std::int64_t raised_at = 0;  // milliseconds since the Unix epoch

  friend bool operator==(const PendingPrompt&, const PendingPrompt&) = default;
  static constexpr auto json_fields() {
    return json::record("PendingPrompt", json::field("request", &PendingPrompt::request),
                        json::field("raisedAt", &PendingPrompt::raised_at));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::InteractivePrompt>;
extern template struct qor::json::Codec<qor::PromptKind>;
extern template struct qor::json::Codec<qor::PromptRequest>;
extern template struct qor::json::Codec<qor::PendingPrompt>;
extern template struct qor::json::Codec<std::vector<qor::PendingPrompt>>;
