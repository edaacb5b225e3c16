#pragma once

// Credentials: the description the interface sees (never any secret text),
// the backup form that carries the stored secret, and the request records
// with which a credential is created or changed.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/stored_secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The reply form: what the interface is told about a credential. Key-file
// paths and agent fingerprints are not secret and are shown; passwords,
// key texts, passphrases and certificates never appear here.
struct CredentialRecord {
  Uuid id;
  std::string label;
  CredentialKind kind = CredentialKind::Password;
  std::optional<std::string> key_summary;
  std::optional<std::string> key_path;
  bool has_passphrase = false;
  bool has_certificate = false;
  std::optional<std::string> agent_fingerprint;
  std::uint32_t usage_count = 0;  // hosts, groups and accounts that log in with it
  std::int64_t created_at = 0;
  std::optional<std::string> public_key;
  std::optional<std::string> key_type;
  std::optional<std::uint32_t> key_bits;
  bool generated = false;

  friend bool operator==(const CredentialRecord&, const CredentialRecord&) = default;

  static constexpr auto json_fields() {
    using C = CredentialRecord;
    return json::record("CredentialRecord", json::field("id", &C::id), json::field("label", &C::label),
                        json::field("kind", &C::kind), json::field("keySummary", &C::key_summary),
                        json::field("keyPath", &C::key_path), json::field("hasPassphrase", &C::has_passphrase),
                        json::field("hasCertificate", &C::has_certificate),
                        json::field("agentFingerprint", &C::agent_fingerprint),
                        json::field("usageCount", &C::usage_count), json::field("createdAt", &C::created_at),
                        json::field("publicKey", &C::public_key), json::field("keyType", &C::key_type),
                        json::field("keyBits", &C::key_bits), json::field("generated", &C::generated));
  }
};

// The backup form: no usage count (the store works it out), and the secret,
// or none when the backup was written without secrets.
struct CredentialBackup {
  Uuid id;
  std::string label;
  CredentialKind kind = CredentialKind::Password;
  std::optional<std::string> key_summary;
  std::optional<std::string> key_path;
  bool has_passphrase = false;
  bool has_certificate = false;
  std::optional<std::string> agent_fingerprint;
  std::int64_t created_at = 0;
  std::optional<std::string> public_key;
  std::optional<std::string> key_type;
  std::optional<std::uint32_t> key_bits;
  bool generated = false;
  std::optional<StoredSecret> secret;

  friend bool operator==(const CredentialBackup&, const CredentialBackup&) = default;

  static constexpr auto json_fields() {
    using C = CredentialBackup;
    return json::record("CredentialRecord", json::field("id", &C::id), json::field("label", &C::label),
                        json::field("kind", &C::kind), json::field("keySummary", &C::key_summary),
                        json::field("keyPath", &C::key_path), json::field("hasPassphrase", &C::has_passphrase),
                        json::field("hasCertificate", &C::has_certificate),
                        json::field("agentFingerprint", &C::agent_fingerprint),
                        json::field("createdAt", &C::created_at), json::field("publicKey", &C::public_key),
                        json::field("keyType", &C::key_type), json::field("keyBits", &C::key_bits),
                        json::field("generated", &C::generated), json::field("secret", &C::secret));
  }
};

// The descriptive columns stored beside a credential's secret, worked out
// by key import and key generation.
struct CredentialKeyFields {
  std::optional<std::string> key_summary;
  std::optional<std::string> key_path;
  bool has_passphrase = false;
  bool has_certificate = false;
  std::optional<std::string> agent_fingerprint;
  std::optional<std::string> public_key;
  std::optional<std::string> key_type;
  std::optional<std::uint32_t> key_bits;
  bool generated = false;

  friend bool operator==(const CredentialKeyFields&, const CredentialKeyFields&) = default;
};

// The variants of CredentialSecretInput: the secret as the user enters it,
// held for one request only.
struct SecretInputPassword {
  SecretBuffer password;

  static constexpr auto json_fields() {
    return json::variant_of("CredentialSecretInput", "password",
                            json::field("password", &SecretInputPassword::password));
  }
};

struct SecretInputPrivateKey {
  SecretBuffer key_text;
  std::optional<SecretBuffer> passphrase;
  std::optional<SecretBuffer> certificate;

  static constexpr auto json_fields() {
    using K = SecretInputPrivateKey;
    return json::variant_of("CredentialSecretInput", "privateKey", json::field("keyText", &K::key_text),
                            json::field("passphrase", &K::passphrase), json::field("certificate", &K::certificate));
  }
};

// A key read once from a file and then kept in the store like pasted text.
struct SecretInputPrivateKeyFromFile {
  std::string path;
  std::optional<SecretBuffer> passphrase;
  std::optional<std::string> certificate_path;

  static constexpr auto json_fields() {
    using K = SecretInputPrivateKeyFromFile;
    return json::variant_of("CredentialSecretInput", "privateKeyFromFile", json::field("path", &K::path),
                            json::field("passphrase", &K::passphrase),
                            json::field("certificatePath", &K::certificate_path));
  }
};

// A key file that stays on disk; only its path is stored.
struct SecretInputKeyFile {
  std::string path;
  std::optional<SecretBuffer> passphrase;
  std::optional<std::string> certificate_path;

  static constexpr auto json_fields() {
    using K = SecretInputKeyFile;
    return json::variant_of("CredentialSecretInput", "keyFile", json::field("path", &K::path),
                            json::field("passphrase", &K::passphrase),
                            json::field("certificatePath", &K::certificate_path));
  }
};

struct SecretInputAgent {
  std::optional<std::string> fingerprint;

  static constexpr auto json_fields() {
    return json::variant_of("CredentialSecretInput", "agent",
                            json::field("fingerprint", &SecretInputAgent::fingerprint));
  }
};

struct CredentialSecretInput {
  std::variant<SecretInputPassword, SecretInputPrivateKey, SecretInputPrivateKeyFromFile, SecretInputKeyFile,
               SecretInputAgent>
      kind;

  static constexpr auto json_fields() {
    return json::tagged("CredentialSecretInput", "kind", &CredentialSecretInput::kind);
  }
};

// The `input` of createCredential and updateCredential; no secret means a
// change of label alone.
struct CredentialInput {
  std::string label;
  std::optional<CredentialSecretInput> secret;

  static constexpr auto json_fields() {
    return json::record("CredentialInput", json::field("label", &CredentialInput::label),
                        json::field("secret", &CredentialInput::secret));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::CredentialRecord>;
extern template struct qor::json::Codec<qor::CredentialBackup>;
extern template struct qor::json::Codec<qor::CredentialSecretInput>;
extern template struct qor::json::Codec<qor::CredentialInput>;
