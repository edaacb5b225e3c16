#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// What to do with a file that already exists at a transfer's target.
enum class ConflictAction : std::uint8_t { Skip, Overwrite, OverwriteIfNewer, Rename, Cancel };

constexpr auto json_enum_names(ConflictAction) {
  return std::array<std::string_view, 5>{"skip", "overwrite", "overwriteIfNewer", "rename", "cancel"};
}

struct ConflictChoice {
  ConflictAction action = ConflictAction::Cancel;
  bool apply_to_all = false;
  friend bool operator==(const ConflictChoice&, const ConflictChoice&) = default;
};

// The user's answer to a pending prompt, sent with `respondPrompt`. Read
// once from the request, handed unchanged to the waiting operation, never
// stored. An answer of another kind than the prompt asked for is a refusal;
// the accessors below give each waiting operation its reading of it.
struct PromptResponse {
  // The variants hold no member initializers (see json/record.hpp); each
  // starts zeroed.
  struct HostKey {
    bool accept;

    friend bool operator==(const HostKey&, const HostKey&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("PromptResponse", "hostKey", json::field("accept", &HostKey::accept));
    }
  };

  // A password, passphrase or sudo password; none when the user declined.
  struct Secret {
    std::optional<SecretBuffer> value;

    friend bool operator==(const Secret&, const Secret&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("PromptResponse", "secret", json::field("value", &Secret::value));
    }
  };

  // One answer per keyboard-interactive question, in order; none when the
  // user declined.
  struct KeyboardInteractive {
    std::optional<std::vector<SecretBuffer>> responses;

    friend bool operator==(const KeyboardInteractive&, const KeyboardInteractive&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("PromptResponse", "keyboardInteractive",
                              json::field("responses", &KeyboardInteractive::responses));
    }
  };

  struct Conflict {
    ConflictAction action;
    bool apply_to_all;

    friend bool operator==(const Conflict&, const Conflict&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("PromptResponse", "conflict", json::field("action", &Conflict::action),
                              json::field("applyToAll", &Conflict::apply_to_all));
    }
  };

  std::variant<HostKey, Secret, KeyboardInteractive, Conflict> kind;

  friend bool operator==(const PromptResponse&, const PromptResponse&) = default;
  static constexpr auto json_fields() { return json::tagged("PromptResponse", "kind", &PromptResponse::kind); }

  // A host-key prompt trusts the key only on a "hostKey" answer that accepts.
  bool accepts_host_key() const noexcept;
  // The typed secret of a "secret" answer; null when declined or another kind.
  const SecretBuffer* secret() const noexcept;
  // The answers of a "keyboardInteractive" answer; null when declined or
  // another kind. The login checks their number against its questions.
  const std::vector<SecretBuffer>* keyboard_answers() const noexcept;
  // A file conflict: the answer's action, or cancel for any other kind.
  ConflictChoice conflict_choice() const noexcept;
};

}  // namespace qor

extern template struct qor::json::Codec<qor::PromptResponse>;
