// The inventory's part of a backup: groups, hosts, accounts, credentials
// and known hosts, read through the inventory's own listings and written
// back in the restore's transaction.

#include <string>
#include <utility>

#include "inventory_internal.hpp"
#include "qor/events/events.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/inventory_backup_rows.hpp"
#include "qor/inventory/inventory_ids.hpp"
#include "qor/json/codec.hpp"
#include "qor/store/backup_parts.hpp"
#include "qor/store/profile_rows.hpp"

namespace qor {
namespace {

using sql::RowReader;
using sql::run;
using store_detail::kAccountColumns;
using store_detail::kGroupColumns;
using store_detail::kHostColumns;

std::string trimmed_text(std::string_view text) { return std::string(trim_white_space(text)); }

std::optional<std::string> trimmed_text_or_null(const std::optional<std::string>& text) {
  auto out = trim_optional_text(text);
  if (out && out->empty()) return std::nullopt;
  return out;
}

// The JSON of a secret lives only as long as its statement.
struct WipedJson {
  std::string text;
  ~WipedJson() { secure_wipe(text.data(), text.capacity()); }
};

constexpr std::string_view kCredentialWritten =
    "id,label,kind,secret,key_summary,key_path,has_passphrase,has_certificate,agent_fingerprint,created_at,"
    "public_key,key_type,key_bits,generated";
constexpr std::string_view kKnownHostColumns = "id,host_pattern,key_type,fingerprint,public_key,source,added_at";

std::string columns(std::string_view list) { return std::string(list); }

CredentialBackup backup_form(const CredentialRecord& c) {
  return CredentialBackup{c.id,         c.label,           c.kind,       c.key_summary, c.key_path,
                          c.has_passphrase, c.has_certificate, c.agent_fingerprint, c.created_at, c.public_key,
                          c.key_type,   c.key_bits,        c.generated,  std::nullopt};
}

sql::Result<KnownHostBackup> known_host_backup_from_row(const sql::Statement& row) {
  RowReader r(row);
  KnownHostBackup k{r.uuid(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.i64(6)};
  return r.finish(std::move(k));
}

Store::Status read_inventory(Store& store, BackupPayload& payload, bool with_secrets) {
  auto credentials = list_credentials(store);
  if (!credentials) return tl::unexpected(std::move(credentials.error()));
  for (const CredentialRecord& record : *credentials) {
    CredentialBackup entry = backup_form(record);
    if (with_secrets) {
      auto secret = credential_secret(store, record.id);
      if (!secret) return tl::unexpected(std::move(secret.error()));
      entry.secret = std::move(secret->secret);
    }
    payload.credentials.push_back(std::move(entry));
  }
  auto groups = list_groups(store);
  if (!groups) return tl::unexpected(std::move(groups.error()));
  payload.groups = std::move(*groups);
  auto hosts = list_hosts(store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  payload.hosts = std::move(*hosts);
  auto accounts = list_accounts(store, std::nullopt);
  if (!accounts) return tl::unexpected(std::move(accounts.error()));
  payload.accounts = std::move(*accounts);
  return {};
}

sql::Status empty_inventory(sql::Connection& db, const std::vector<BackupCategory>& categories) {
  if (has_category(categories, BackupCategory::Hosts)) {
    if (auto ok = db.exec("DELETE FROM accounts; DELETE FROM hosts; DELETE FROM groups;"); !ok) return ok;
  }
  if (has_category(categories, BackupCategory::Credentials)) {
    if (auto ok = db.exec("DELETE FROM credentials;"); !ok) return ok;
  }
  return {};
}

sql::Status write_inventory(sql::Connection& db, const RestoreSet& set) {
  for (const Group& g : set.records.groups) {
    auto ok = run(db,
                  "INSERT INTO groups (" + columns(kGroupColumns) +
                      ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)\n"
                      "ON CONFLICT(id) DO UPDATE SET parent_id=excluded.parent_id, name=excluded.name,\n"
                      "  sort_order=excluded.sort_order, username=excluded.username, credential_id=excluded.credential_id,\n"
                      "  jump_host_id=excluded.jump_host_id, profile_id=excluded.profile_id, color=excluded.color,\n"
                      "  notes=excluded.notes",
                  g.id, g.parent_id, trimmed_text(g.name), g.sort_order, trimmed_text_or_null(g.defaults.username),
                  g.defaults.credential_id, g.defaults.jump_host_id, g.defaults.profile_id, g.color,
                  normalize_notes(g.notes));
    if (!ok) return ok;
  }
  for (const Host& h : set.records.hosts) {
    auto ok = run(db,
                  "INSERT INTO hosts (" + columns(kHostColumns) +
                      ")\n"
                      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)\n"
                      "ON CONFLICT(id) DO UPDATE SET group_id=excluded.group_id, name=excluded.name,\n"
                      "  address=excluded.address, port=excluded.port, username=excluded.username,\n"
                      "  credential_id=excluded.credential_id, jump_host_id=excluded.jump_host_id,\n"
                      "  profile_id=excluded.profile_id, tags=excluded.tags, color=excluded.color, icon=excluded.icon,\n"
                      "  start_directory=excluded.start_directory, monitoring=excluded.monitoring,\n"
                      "  service_links=excluded.service_links, notes=excluded.notes, sort_order=excluded.sort_order,\n"
                      "  created_at=excluded.created_at, updated_at=excluded.updated_at,\n"
                      "  monitor_account_id=excluded.monitor_account_id,\n"
                      "  password_login_off_at=excluded.password_login_off_at",
                  h.id, h.group_id, trimmed_text(h.name), trimmed_text(h.address), std::int64_t{h.port},
                  trimmed_text_or_null(h.overrides.username), h.overrides.credential_id, h.overrides.jump_host_id,
                  h.overrides.profile_id, json::to_json(normalize_tags(h.tags)), h.color, h.icon,
                  trimmed_text_or_null(h.start_directory), h.monitoring, json::to_json(h.service_links),
                  trimmed_text_or_null(h.notes), h.sort_order, h.created_at, h.updated_at, h.monitor_account_id,
                  h.password_login_off_at);
    if (!ok) return ok;
  }
  for (const Account& a : set.records.accounts) {
    const std::optional<Uuid> host_id = a.owner.is_host() ? std::optional<Uuid>(a.owner.id) : std::nullopt;
    const std::optional<Uuid> group_id = a.owner.is_group() ? std::optional<Uuid>(a.owner.id) : std::nullopt;
    auto ok = run(db,
                  "INSERT INTO accounts (" + columns(kAccountColumns) +
                      ")\n"
                      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)\n"
                      "ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, group_id=excluded.group_id,\n"
                      "  label=excluded.label, username=excluded.username, credential_id=excluded.credential_id,\n"
                      "  role=excluded.role",
                  a.id, host_id, group_id, trimmed_text(a.label), trimmed_text(a.username), a.credential_id,
                  std::string(json_enum_names(a.role)[static_cast<std::size_t>(a.role)]), a.sort_order);
    if (!ok) return ok;
  }
  for (const CredentialBackup& c : set.records.credentials) {
    if (!c.secret) continue;
    WipedJson secret{json::to_json(*c.secret)};
    auto ok = run(db,
                  "INSERT INTO credentials (" + columns(kCredentialWritten) +
                      ")\n"
                      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)\n"
                      "ON CONFLICT(id) DO UPDATE SET label=excluded.label, kind=excluded.kind, secret=excluded.secret,\n"
                      "  key_summary=excluded.key_summary, key_path=excluded.key_path,\n"
                      "  has_passphrase=excluded.has_passphrase, has_certificate=excluded.has_certificate,\n"
                      "  agent_fingerprint=excluded.agent_fingerprint, created_at=excluded.created_at,\n"
                      "  public_key=excluded.public_key, key_type=excluded.key_type, key_bits=excluded.key_bits,\n"
                      "  generated=excluded.generated",
                  c.id, trimmed_text(c.label), std::string(credential_kind_name(c.secret->credential_kind())), secret.text,
                  c.key_summary, c.key_path, c.has_passphrase, c.has_certificate, c.agent_fingerprint, c.created_at,
                  c.public_key, c.key_type, c.key_bits, c.generated);
    if (!ok) return ok;
  }
  return {};
}

// References inside the inventory that no longer point at a row. Accounts
// whose owner went go before anything clears a reference to them.
constexpr std::string_view kRepairInventory =
    "UPDATE hosts SET credential_id=NULL WHERE credential_id IS NOT NULL AND credential_id NOT IN (SELECT id FROM credentials);\n"
    "UPDATE groups SET credential_id=NULL WHERE credential_id IS NOT NULL AND credential_id NOT IN (SELECT id FROM credentials);\n"
    "UPDATE accounts SET credential_id=NULL WHERE credential_id IS NOT NULL AND credential_id NOT IN (SELECT id FROM credentials);\n"
    "UPDATE hosts SET jump_host_id=NULL WHERE jump_host_id IS NOT NULL AND jump_host_id NOT IN (SELECT id FROM hosts);\n"
    "UPDATE groups SET jump_host_id=NULL WHERE jump_host_id IS NOT NULL AND jump_host_id NOT IN (SELECT id FROM hosts);\n"
    "UPDATE hosts SET group_id=NULL WHERE group_id IS NOT NULL AND group_id NOT IN (SELECT id FROM groups);\n"
    "UPDATE groups SET parent_id=NULL WHERE parent_id IS NOT NULL AND parent_id NOT IN (SELECT id FROM groups);\n"
    "DELETE FROM accounts WHERE (host_id IS NOT NULL AND host_id NOT IN (SELECT id FROM hosts))\n"
    "  OR (group_id IS NOT NULL AND group_id NOT IN (SELECT id FROM groups));\n"
    "UPDATE hosts SET monitor_account_id=NULL WHERE monitor_account_id IS NOT NULL AND monitor_account_id NOT IN (SELECT id FROM accounts);";

// The terminal profiles are the store's own rows: a host or group whose
// profile the restore left out goes back to the default one.
sql::Status repair_inventory(sql::Connection& db) {
  if (auto ok = db.exec(kRepairInventory); !ok) return ok;
  auto profiles = stored_profile_ids(db);
  if (!profiles) return tl::unexpected(std::move(profiles.error()));
  return clear_missing_profiles(db, ids_json(*profiles));
}

Store::Status read_known_hosts(Store& store, BackupPayload& payload, bool) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto known = sql::query_all(db,
                                "SELECT " + columns(kKnownHostColumns) +
                                    " FROM known_hosts ORDER BY host_pattern, key_type",
                                known_host_backup_from_row);
    if (!known) return tl::unexpected(std::move(known.error()));
    payload.known_hosts = std::move(*known);
    return {};
  });
}

// A known host whose id is stored under another pattern or key type would
// break the whole restore on the primary key: it comes in under a fresh id.
sql::Status write_known_hosts(sql::Connection& db, const RestoreSet& set) {
  for (const KnownHostBackup& k : set.records.known_hosts) {
    auto other = sql::query_first(db, "SELECT id FROM known_hosts WHERE id=?1 AND (host_pattern<>?2 OR key_type<>?3)",
                                  sql::first_text, k.id, k.host_pattern, k.key_type);
    if (!other) return tl::unexpected(std::move(other.error()));
    const Uuid id = *other ? Uuid::v4() : k.id;
    auto ok = run(db,
                  "INSERT INTO known_hosts (" + columns(kKnownHostColumns) +
                      ")\n"
                      "VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
                      "ON CONFLICT(host_pattern,key_type) DO UPDATE SET fingerprint=excluded.fingerprint,\n"
                      "  public_key=excluded.public_key, source=excluded.source, added_at=excluded.added_at",
                  id, k.host_pattern, k.key_type, k.fingerprint, k.public_key, k.source, k.added_at);
    if (!ok) return ok;
  }
  return {};
}

void keep_inventory(BackupPayload& payload, std::span<const BackupCategory> categories, bool with_secrets) {
  if (!has_category(categories, BackupCategory::Hosts)) {
    payload.groups.clear();
    payload.hosts.clear();
    payload.accounts.clear();
  }
  if (!(has_category(categories, BackupCategory::Credentials) && with_secrets)) payload.credentials.clear();
  // A file without secrets names no credential it could not bring.
  if (!with_secrets) {
    for (auto& group : payload.groups) group.defaults.credential_id.reset();
    for (auto& host : payload.hosts) host.overrides.credential_id.reset();
    for (auto& account : payload.accounts) account.credential_id.reset();
  }
}

void drop_inventory(BackupPayload& payload, std::span<const BackupCategory> categories) {
  if (has_category(categories, BackupCategory::Hosts)) {
    payload.groups.clear();
    payload.hosts.clear();
    payload.accounts.clear();
  }
  if (has_category(categories, BackupCategory::Credentials)) payload.credentials.clear();
}

}  // namespace

void add_inventory_backup_parts(BackupParts& parts) {
  // The credential listing adds its usage count; the secret is read on its own.
  const std::string credential_read = columns(store_detail::kCredentialColumns) + ",secret";
  parts.add(BackupPart{
      {{"groups", columns(kGroupColumns), columns(kGroupColumns)},
       {"hosts", columns(kHostColumns), columns(kHostColumns)},
       {"accounts", columns(kAccountColumns), columns(kAccountColumns)},
       {"credentials", credential_read, columns(kCredentialWritten)}},
      read_inventory,
      empty_inventory,
      write_inventory,
      repair_inventory,
      inventory_backup_merges(),
      {{100, Event(EventKind::TreeChanged)},
       {110, Event(EventKind::AccountsChanged)},
       {120, Event(EventKind::CredentialsChanged)}},
      keep_inventory,
      drop_inventory});
  parts.add(BackupPart{{{"known_hosts", columns(kKnownHostColumns), columns(kKnownHostColumns)}},
                       read_known_hosts,
                       [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
                         if (!has_category(categories, BackupCategory::KnownHosts)) return {};
                         return db.exec("DELETE FROM known_hosts;");
                       },
                       write_known_hosts,
                       {},
                       known_host_backup_merges(),
                       {{140, Event(EventKind::KnownHostsChanged)}},
                       [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
                         if (!has_category(categories, BackupCategory::KnownHosts)) payload.known_hosts.clear();
                       },
                       [](BackupPayload& payload, std::span<const BackupCategory> categories) {
                         if (has_category(categories, BackupCategory::KnownHosts)) payload.known_hosts.clear();
                       }});
}

}  // namespace qor
