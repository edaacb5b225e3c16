#pragma once

// The secret part of a credential as the program keeps it: the JSON text of
// the `secret` column, the "secret" of a credential in a backup, and the
// short-lived value a login or key operation holds. Every text sits in a
// wiping buffer, so dropping a secret leaves none of its bytes behind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qor/base/secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The four kinds of credential; also the tags of the stored secret.
enum class CredentialKind : std::uint8_t { Password, PrivateKey, KeyFile, Agent };

constexpr auto json_enum_names(CredentialKind) {
  return std::array<std::string_view, 4>{"password", "privateKey", "keyFile", "agent"};
}

std::string_view credential_kind_name(CredentialKind kind) noexcept;

// The variants of StoredSecret; its JSON keys are snake_case, unlike every
// other record's.
struct StoredPassword {
  SecretBuffer password;

  friend bool operator==(const StoredPassword&, const StoredPassword&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("StoredSecret", "password", json::field("password", &StoredPassword::password));
  }
};

struct StoredPrivateKey {
  SecretBuffer key_text;
  std::optional<SecretBuffer> passphrase;
  std::optional<SecretBuffer> certificate;

  friend bool operator==(const StoredPrivateKey&, const StoredPrivateKey&) = default;
  static constexpr auto json_fields() {
    using K = StoredPrivateKey;
    return json::variant_of("StoredSecret", "privateKey", json::field("key_text", &K::key_text),
                            json::field("passphrase", &K::passphrase), json::field("certificate", &K::certificate));
  }
};

struct StoredKeyFile {
  SecretBuffer path;
  std::optional<SecretBuffer> passphrase;
  std::optional<SecretBuffer> certificate_path;

  friend bool operator==(const StoredKeyFile&, const StoredKeyFile&) = default;
  static constexpr auto json_fields() {
    using K = StoredKeyFile;
    return json::variant_of("StoredSecret", "keyFile", json::field("path", &K::path),
                            json::field("passphrase", &K::passphrase),
                            json::field("certificate_path", &K::certificate_path));
  }
};

struct StoredAgent {
  std::optional<SecretBuffer> fingerprint;

  friend bool operator==(const StoredAgent&, const StoredAgent&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("StoredSecret", "agent", json::field("fingerprint", &StoredAgent::fingerprint));
  }
};

struct StoredSecret {
  std::variant<StoredPassword, StoredPrivateKey, StoredKeyFile, StoredAgent> kind;

  CredentialKind credential_kind() const noexcept { return static_cast<CredentialKind>(kind.index()); }
  // A deliberate copy: secrets are move-only so that copies are visible.
  StoredSecret clone() const;
  // Overwrites and empties every text now; dropping the value does the same.
  void wipe() noexcept;
  // The bytes of all its texts together, for room that its JSON text can be
  // written into without growing (and leaving outgrown copies behind).
  std::size_t text_bytes() const noexcept;

  friend bool operator==(const StoredSecret&, const StoredSecret&) = default;
  static constexpr auto json_fields() { return json::tagged("StoredSecret", "kind", &StoredSecret::kind); }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::StoredSecret>;
