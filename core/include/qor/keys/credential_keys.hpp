#pragma once

// Credentials made from keys: a credential created or changed from what the
// user entered, a generated key stored as a new credential, and the public
// key or the usable private key of a stored credential.

#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "qor/activity/activity.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/keys/key_records.hpp"
#include "qor/key_formats/public_key.hpp"

namespace qor {

class Store;

// createCredential: a new credential needs a secret.
tl::expected<CredentialRecord, CoreError> create_credential(Store& store, const CredentialInput& input);
// updateCredential: the label alone without a secret, else the secret too.
tl::expected<CredentialRecord, CoreError> update_credential(Store& store, const Uuid& id, const CredentialInput& input);

// Where key operations record what they did: the activity kind, the
// summary line and the detail as compact JSON text.
using KeyActivityLog = std::function<void(ActivityKind kind, std::string_view summary, std::string_view detail)>;

// Generates a key pair and stores it as a new credential (and records the
// activity "Generated {type} key {label}").
tl::expected<CredentialRecord, CoreError> generate_credential_key(Store& store, std::string_view label, KeyType type,
                                                                  std::string_view comment, const KeyActivityLog& log);
// The body of generateKey: the label trimmed and required, and without a
// comment "qor-" and the label with its white space turned into "-".
tl::expected<CredentialRecord, CoreError> generate_key(Store& store, const GenerateKeyInput& input,
                                                       const KeyActivityLog& log);
// The body of getPublicKey: the OpenSSH public key line of a credential,
// kept on the credential when it had none.
tl::expected<std::string, CoreError> get_public_key(Store& store, const Uuid& credential_id);

// The body of exportKey: a key stored in the vault written to `path`,
// encrypted with the passphrase (0600), and its public key line to
// "{path}.pub" (0644); each file replaced whole. Records "Exported key
// {label} to {path}" once both are written.
tl::expected<void, CoreError> export_key(Store& store, const Uuid& credential_id, std::string_view path,
                                         const SecretBuffer& passphrase, const KeyActivityLog& log);

struct KeyCredential {
  std::string label;
  PublicKeyInfo info;
  Uuid id;
};
// A key credential that the engine can log in with on its own: its key
// decodes with what is stored. Keeps the credential's public key current.
tl::expected<KeyCredential, CoreError> load_credential_key(Store& store, const Uuid& credential_id);

}  // namespace qor
