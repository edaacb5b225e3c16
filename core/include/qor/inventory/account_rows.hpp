#pragma once

// Accounts of hosts and groups, and the logins a host offers through them.

#include <optional>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/store/store.hpp"

namespace qor {

// All accounts, or those of one host or group; by sort order, then label.
Store::Result<std::vector<Account>> list_accounts(Store& store, const std::optional<NodeRef>& owner);
Store::Result<Account> get_account(Store& store, const Uuid& id);
Store::Result<Account> create_account(Store& store, const AccountInput& input);
// The owner never changes.
Store::Result<Account> update_account(Store& store, const Uuid& id, const AccountInput& input);
// Returns the account as it was. Hosts monitored with it go back to their
// own login, and every step of `cleanups` clears the other subsystems'
// references, all in one transaction.
Store::Result<Account> delete_account(Store& store, const Uuid& id, const InventoryCleanups& cleanups);
// The host's own login first, then its accounts, then those of its groups,
// nearest first, each label once.
Store::Result<std::vector<HostAccountView>> host_accounts(Store& store, const Uuid& host_id);
// The login to use: the host's own for none, else the chosen account's
// entry, or for a hidden account the entry that hides it.
Store::Result<HostAccountView> resolve_account(Store& store, const Uuid& host_id,
                                               const std::optional<Uuid>& account_id);
// The checks of creating and changing an account (`except`: the account
// being changed); returns the trimmed label and username.
Store::Result<AccountTexts> validate_account(Store& store, const AccountInput& input,
                                             const std::optional<Uuid>& except);

}  // namespace qor
