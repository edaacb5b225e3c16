#pragma once

// Steps shared by the inventory's row files (groups and hosts, accounts,
// credentials, known hosts) and the session logging switches. Each runs on
// a connection whose lock the caller already holds (inside
// `Store::with_connection`) and takes no lock itself, so one store call can run
// several of them, inside one transaction where it needs to.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor/inventory/account.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::store_detail {

// The columns the rows read, shared with the backup part that writes them.
inline constexpr std::string_view kHostColumns =
    "id,group_id,name,address,port,username,credential_id,jump_host_id,profile_id,tags,color,icon,\n"
    "    start_directory,monitoring,service_links,notes,sort_order,created_at,updated_at,monitor_account_id,\n"
    "    password_login_off_at";

inline constexpr std::string_view kGroupColumns =
    "id,parent_id,name,sort_order,username,credential_id,jump_host_id,profile_id,color,notes";

inline constexpr std::string_view kAccountColumns = "id,host_id,group_id,label,username,credential_id,role,sort_order";

// The description columns and the usage count; never the secret.
inline constexpr std::string_view kCredentialColumns =
    "id,label,kind,key_summary,key_path,has_passphrase,has_certificate,agent_fingerprint,created_at,\n"
    "       public_key,key_type,key_bits,generated,\n"
    "       (SELECT count(*) FROM hosts h WHERE h.credential_id=c.id) + (SELECT count(*) FROM groups g WHERE "
    "g.credential_id=c.id)\n"
    "       + (SELECT count(*) FROM accounts a WHERE a.credential_id=c.id)";

// --- Groups and hosts -------------------------------------------------------------

// The next sort order of each parent's groups and hosts, counted on by a
// batch of writes instead of read from the table for every new row.
struct SortOrders {
  using Next = std::map<std::optional<Uuid>, std::int64_t>;
  Next groups;
  Next hosts;
};

sql::Result<Host> get_host(sql::Connection& db, const Uuid& id);
sql::Result<Group> get_group(sql::Connection& db, const Uuid& id);
sql::Result<std::vector<Group>> list_groups(sql::Connection& db);
sql::Result<std::vector<Host>> list_hosts(sql::Connection& db);
sql::Result<EffectiveHost> effective_host(sql::Connection& db, const Uuid& host_id);
sql::Status check_jump_host(sql::Connection& db, const Uuid& host_id);
// The writes of create_group, create_host and link_jump_hosts on a held
// connection; `orders` (optional) keeps the next sort orders between calls.
sql::Result<Group> insert_group(sql::Connection& db, const GroupInput& input, SortOrders* orders);
sql::Result<Uuid> insert_host(sql::Connection& db, const HostInput& input, SortOrders* orders = nullptr);
sql::Result<Host> create_host(sql::Connection& db, const HostInput& input, SortOrders* orders);
sql::Result<std::vector<std::optional<CoreError>>> link_jump_hosts(sql::Connection& db,
                                                                   const std::vector<JumpLink>& links);
sql::Result<std::vector<Uuid>> group_ancestors(sql::Connection& db, const std::optional<Uuid>& group_id);
// The host's own rows with its accounts, and the jump links through it;
// inside the caller's transaction, after the clean-ups have run.
sql::Status delete_host_rows(sql::Connection& db, const std::string& host_id);

// --- Accounts ----------------------------------------------------------------------

sql::Result<std::vector<Account>> list_accounts(sql::Connection& db, const std::optional<NodeRef>& owner);
sql::Result<Account> get_account(sql::Connection& db, const Uuid& id);
sql::Result<AccountTexts> validate_account(sql::Connection& db, const AccountInput& input,
                                           const std::optional<Uuid>& except);
sql::Result<Account> create_account(sql::Connection& db, const AccountInput& input);
sql::Result<std::vector<HostAccountView>> host_accounts(sql::Connection& db, const Uuid& host_id);
// Clears the inventory's own references to the accounts (a host's
// monitoring account); inside the caller's transaction.
sql::Status delete_account_refs(sql::Connection& db, const std::vector<std::string>& account_ids);
// Adds the ids of the accounts of one host ("host_id") or group
// ("group_id") to `into`.
sql::Status collect_owner_accounts(sql::Connection& db, std::string_view owner_column, const std::string& owner_id,
                                   std::vector<Uuid>& into);
// Deletes the accounts of one host ("host_id") or group ("group_id") with
// the inventory's references to them; inside the caller's transaction.
sql::Status delete_owner_accounts(sql::Connection& db, std::string_view owner_column, const std::string& owner_id);

// --- Credentials -------------------------------------------------------------------

sql::Result<CredentialRecord> get_credential(sql::Connection& db, const Uuid& id);
// The write of create_credential, after its checks; the secret is wiped.
sql::Result<CredentialRecord> insert_credential(sql::Connection& db, std::string_view label, StoredSecret secret,
                                                const CredentialKeyFields& fields);

// --- Known hosts ------------------------------------------------------------------

sql::Result<KnownHostAdd> add_known_host(sql::Connection& db, std::string_view host_pattern, std::string_view key_type,
                                         std::string_view fingerprint, std::string_view public_key,
                                         std::string_view source);
// Takes out the trusted keys of that fingerprint whose pattern `covered`
// accepts; the rows it took out.
sql::Result<std::vector<KnownHostRecord>> remove_known_hosts_of_key(
    sql::Connection& db, std::string_view fingerprint, const std::function<bool(std::string_view)>& covered);

}  // namespace qor::store_detail

namespace qor {

struct BackupMerge;

// How an import merges the inventory's records of a file with the store's:
// groups, hosts, accounts and credentials, and known hosts apart.
std::vector<BackupMerge> inventory_backup_merges();
std::vector<BackupMerge> known_host_backup_merges();

}  // namespace qor
