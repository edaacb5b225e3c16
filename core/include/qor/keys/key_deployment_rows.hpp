#pragma once

// Where keys were deployed: one row per key credential and login of a host,
// with the credential it replaced there. The rows follow hosts, accounts and
// credentials away through the inventory's clean-up steps.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/key_deployment.hpp"
#include "qor/store/store.hpp"

namespace qor {

class BackupParts;
class InventoryCleanups;

// A repeated deployment keeps its first time and, unless given anew, its
// verification time and previous credential.
Store::Status record_key_deployment(Store& store, const Uuid& credential_id, const Uuid& host_id,
                                    const std::optional<Uuid>& account_id, std::string_view username,
                                    std::optional<std::int64_t> verified_at,
                                    const std::optional<Uuid>& previous_credential_id);
// Newest first; deployments on hosts that are gone are left out.
Store::Result<std::vector<KeyDeployment>> list_key_deployments(Store& store, const std::optional<Uuid>& credential_id,
                                                               const std::optional<Uuid>& host_id);
Store::Status delete_key_deployment(Store& store, const Uuid& credential_id, const Uuid& host_id,
                                    const std::optional<Uuid>& account_id);
// The password a login can give sudo: its own, or the one its key replaced.
// Never fails; any problem gives none.
std::optional<SecretBuffer> stored_password(Store& store, const Uuid& host_id, const HostAccountView& login);
// The credential that password comes from.
std::optional<Uuid> stored_password_credential(Store& store, const Uuid& host_id, const HostAccountView& login);

// A deleted host's deployments go with it, and so do those made with a
// deleted account or of a deleted credential; a deleted credential is
// forgotten where it was the one a key replaced.
void add_key_deployment_cleanups(InventoryCleanups& cleanups);

// Deployments go with their host or credential when either category is restored.
void add_key_deployment_backup_part(BackupParts& parts);

}  // namespace qor
