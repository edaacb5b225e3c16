#pragma once

// Credentials: passwords and keys, their secrets encrypted with the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/stored_secret.hpp"
#include "qor/store/store.hpp"

namespace qor {

struct CredentialSecret {
  std::string label;
  StoredSecret secret;
};
struct SecretReplacement {
  StoredSecret secret;
  CredentialKeyFields fields;
};
// By label, ignoring ASCII case, each with its usage count; no secrets.
Store::Result<std::vector<CredentialRecord>> list_credentials(Store& store);
Store::Result<CredentialRecord> get_credential(Store& store, const Uuid& id);
Store::Result<CredentialRecord> create_credential(Store& store, std::string_view label, StoredSecret secret,
                                                  const CredentialKeyFields& fields);
// The label alone without a replacement; otherwise also the kind, the
// secret and every key column.
Store::Result<CredentialRecord> update_credential(Store& store, const Uuid& id, std::string_view label,
                                                  std::optional<SecretReplacement> replacement);
// The label and the secret; the column text is wiped once read.
Store::Result<CredentialSecret> credential_secret(Store& store, const Uuid& id);
// Hosts, groups and accounts that used it are left without a credential,
// and every step of `cleanups` forgets it in the other subsystems' rows, all
// in one transaction.
Store::Status delete_credential(Store& store, const Uuid& id, const InventoryCleanups& cleanups);
Store::Status set_credential_public_key(Store& store, const Uuid& id, std::string_view public_key,
                                        std::string_view key_type, std::uint32_t key_bits);
Store::Status set_host_credential(Store& store, const Uuid& host_id, const std::optional<Uuid>& credential_id);
Store::Status set_account_credential(Store& store, const Uuid& account_id, const std::optional<Uuid>& credential_id);
Store::Status set_password_login_off(Store& store, const Uuid& host_id, std::optional<std::int64_t> at);
}  // namespace qor
