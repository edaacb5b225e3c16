#include "qor/keys/key_deployment_rows.hpp"

#include <string>
#include <utility>

#include "qor/events/events.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/inventory_ids.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor {
namespace {

constexpr std::string_view kDeploymentColumns =
    "credential_id,host_id,account_id,username,deployed_at,verified_at,previous_credential_id";

sql::Result<DeploymentRecord> deployment_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  DeploymentRecord record;
  record.credential_id = r.uuid(0);
  record.host_id = r.uuid(1);
  record.account_id = r.opt_uuid(2);
  record.username = r.text(3);
  record.deployed_at = r.i64(4);
  record.verified_at = r.opt_i64(5);
  record.previous_credential_id = r.opt_uuid(6);
  return r.finish(std::move(record));
}

}  // namespace

void add_key_deployment_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    if (auto ok = run_for_each_id(db, "DELETE FROM key_deployments WHERE host_id=?1", removal.hosts); !ok) return ok;
    if (auto ok = run_for_each_id(db, "DELETE FROM key_deployments WHERE account_id=?1", removal.accounts); !ok) {
      return ok;
    }
    if (auto ok = run_for_each_id(db, "DELETE FROM key_deployments WHERE credential_id=?1", removal.credentials);
        !ok) {
      return ok;
    }
    return run_for_each_id(db, "UPDATE key_deployments SET previous_credential_id=NULL WHERE previous_credential_id=?1",
                           removal.credentials);
  });
}

Store::Status record_key_deployment(Store& store, const Uuid& credential_id, const Uuid& host_id,
                                    const std::optional<Uuid>& account_id, std::string_view username,
                                    std::optional<std::int64_t> verified_at,
                                    const std::optional<Uuid>& previous_credential_id) {
  // The host's own login is recorded under the empty account text.
  const std::string account = account_id ? account_id->to_string() : std::string();
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db,
               "INSERT INTO key_deployments (credential_id,host_id,account_id,username,deployed_at,verified_at,"
               "previous_credential_id)\n"
               "VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
               "ON CONFLICT(credential_id,host_id,account_id) DO UPDATE SET\n"
               "username=excluded.username,\n"
               "verified_at=coalesce(excluded.verified_at, key_deployments.verified_at),\n"
               "previous_credential_id=coalesce(excluded.previous_credential_id, "
               "key_deployments.previous_credential_id)",
               credential_id, host_id, account, username, now_ms(), verified_at, previous_credential_id);
  });
}

Store::Result<std::vector<KeyDeployment>> list_key_deployments(Store& store, const std::optional<Uuid>& credential_id,
                                                               const std::optional<Uuid>& host_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<KeyDeployment>> {
    auto rows = sql::query_all(db,
                          "SELECT " + std::string(kDeploymentColumns) +
                              "\nFROM key_deployments\n"
                              "WHERE (?1 IS NULL OR credential_id=?1) AND (?2 IS NULL OR host_id=?2)\n"
                              "ORDER BY deployed_at DESC",
                          deployment_from_row, credential_id, host_id);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    std::vector<KeyDeployment> list;
    for (const DeploymentRecord& r : *rows) {
      auto host_name = stored_host_name(db, r.host_id);
      if (!host_name) return tl::unexpected(std::move(host_name.error()));
      if (!*host_name) continue;  // the host is gone
      KeyDeployment item{r.credential_id, r.host_id,     std::move(**host_name),
                         r.account_id,    std::nullopt,  r.username,
                         r.deployed_at,   r.verified_at, r.previous_credential_id};
      if (r.account_id) {
        auto label = stored_account_label(db, *r.account_id);
        if (!label) return tl::unexpected(std::move(label.error()));
        item.account_label = std::move(*label);
      }
      list.push_back(std::move(item));
    }
    return list;
  });
}

Store::Status delete_key_deployment(Store& store, const Uuid& credential_id, const Uuid& host_id,
                                    const std::optional<Uuid>& account_id) {
  const std::string account = account_id ? account_id->to_string() : std::string();
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db, "DELETE FROM key_deployments WHERE credential_id=?1 AND host_id=?2 AND account_id=?3", credential_id,
               host_id, account);
  });
}

namespace {

std::optional<SecretBuffer> password_of(Store& store, const Uuid& credential_id) {
  auto found = credential_secret(store, credential_id);
  if (!found) return std::nullopt;
  auto* password = std::get_if<StoredPassword>(&found->secret.kind);
  if (password == nullptr) return std::nullopt;
  return std::move(password->password);
}

}  // namespace

std::optional<Uuid> stored_password_credential(Store& store, const Uuid& host_id, const HostAccountView& login) {
  if (!login.credential_id) return std::nullopt;
  if (password_of(store, *login.credential_id)) return login.credential_id;
  // A key that replaced a password remembers it as the previous credential
  // of its deployment for this login; the newest such deployment wins.
  auto deployments = list_key_deployments(store, login.credential_id, host_id);
  if (!deployments) return std::nullopt;
  for (const KeyDeployment& deployment : *deployments) {
    if (deployment.account_id != login.id || !deployment.previous_credential_id) continue;
    if (password_of(store, *deployment.previous_credential_id)) return deployment.previous_credential_id;
  }
  return std::nullopt;
}

std::optional<SecretBuffer> stored_password(Store& store, const Uuid& host_id, const HostAccountView& login) {
  const std::optional<Uuid> from = stored_password_credential(store, host_id, login);
  if (!from) return std::nullopt;
  return password_of(store, *from);
}

namespace {

// A deployment follows its credential, host and account to what they
// became; one whose credential or host is in neither the file nor the store
// is left out.
void write_merged_deployments(ImportMerge& m) {
  using K = ObjectKind;
  for (const DeploymentRecord& d : m.plan.file->key_deployments) {
    DeploymentRecord copy = d;
    auto credential = m.ref(K::Credential, d.credential_id);
    auto host = m.ref(K::Host, d.host_id);
    if (!credential || !host) continue;
    copy.credential_id = *credential;
    copy.host_id = *host;
    copy.account_id = m.ref(K::Account, d.account_id);
    copy.previous_credential_id = m.ref(K::Credential, d.previous_credential_id);
    m.set.records.key_deployments.push_back(std::move(copy));
    ++m.outcome.added.key_deployments;
  }
}

}  // namespace

void add_key_deployment_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {{"key_deployments", std::string(kDeploymentColumns), std::string(kDeploymentColumns)}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        return store.with_connection([&](sql::Connection& db) -> Store::Status {
          auto rows = sql::query_all(
              db, "SELECT " + std::string(kDeploymentColumns) + " FROM key_deployments ORDER BY deployed_at",
              deployment_from_row);
          if (!rows) return tl::unexpected(std::move(rows.error()));
          payload.key_deployments = std::move(*rows);
          return {};
        });
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (!has_category(categories, BackupCategory::Hosts) && !has_category(categories, BackupCategory::Credentials)) {
          return {};
        }
        return db.exec("DELETE FROM key_deployments;");
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const DeploymentRecord& d : set.records.key_deployments) {
          // The host's own login is recorded under the empty account text.
          const std::string account = d.account_id ? d.account_id->to_string() : std::string();
          auto ok = sql::run(db,
                             "INSERT INTO key_deployments (" + std::string(kDeploymentColumns) +
                                 ") VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
                                 "ON CONFLICT(credential_id,host_id,account_id) DO UPDATE SET username=excluded.username,\n"
                                 "  verified_at=coalesce(excluded.verified_at, verified_at),\n"
                                 "  previous_credential_id=coalesce(excluded.previous_credential_id, previous_credential_id)",
                             d.credential_id, d.host_id, account, d.username, d.deployed_at, d.verified_at,
                             d.previous_credential_id);
          if (!ok) return ok;
        }
        return {};
      },
      [](sql::Connection& db) -> sql::Status {
        auto credentials = inventory_ids_json(db, InventoryRows::Credentials);
        if (!credentials) return tl::unexpected(std::move(credentials.error()));
        auto hosts = inventory_ids_json(db, InventoryRows::Hosts);
        if (!hosts) return tl::unexpected(std::move(hosts.error()));
        auto accounts = inventory_ids_json(db, InventoryRows::Accounts);
        if (!accounts) return tl::unexpected(std::move(accounts.error()));
        auto ok = sql::run(db,
                           "DELETE FROM key_deployments WHERE credential_id NOT IN (SELECT value FROM json_each(?1))\n"
                           "  OR host_id NOT IN (SELECT value FROM json_each(?2))\n"
                           "  OR (account_id<>'' AND account_id NOT IN (SELECT value FROM json_each(?3)))",
                           *credentials, *hosts, *accounts);
        if (!ok) return ok;
        return sql::run(db,
                        "UPDATE key_deployments SET previous_credential_id=NULL WHERE previous_credential_id IS NOT NULL\n"
                        "  AND previous_credential_id NOT IN (SELECT value FROM json_each(?1))",
                        *credentials);
      },
      {BackupMerge{.kind = std::nullopt, .write = write_merged_deployments}},
      {{130, Event(EventKind::KeyDeploymentsChanged)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool with_secrets) {
        // Deployments name credentials: they go only where the credentials go.
        if (!(has_category(categories, BackupCategory::Credentials) && with_secrets)) payload.key_deployments.clear();
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Hosts) || has_category(categories, BackupCategory::Credentials)) {
          payload.key_deployments.clear();
        }
      }});
}

}  // namespace qor
