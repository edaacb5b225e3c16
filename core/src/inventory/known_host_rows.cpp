// The trusted host keys: a server's key counts as known only when it is
// stored here.
#include <functional>
#include <utility>
#include <vector>

#include "inventory_internal.hpp"
#include "qor/inventory/known_host_rows.hpp"

namespace qor {
namespace {

using sql::RowReader;

sql::Result<KnownHostRecord> known_host_from_row(const sql::Statement& row) {
  RowReader r(row);
  KnownHostRecord record;
  record.id = r.uuid(0);
  record.host_pattern = r.text(1);
  record.key_type = r.text(2);
  record.fingerprint = r.text(3);
  record.source = r.text(4);
  record.added_at = r.i64(5);
  return r.finish(std::move(record));
}

sql::Result<KnownHostKey> key_from_row(const sql::Statement& row) {
  RowReader r(row);
  KnownHostKey key{r.text(0), r.text(1)};
  return r.finish(std::move(key));
}

constexpr std::string_view kListing =
    "SELECT id,host_pattern,key_type,fingerprint,source,added_at FROM known_hosts ORDER BY host_pattern";

// The fingerprint kept for a pattern and key type, if any; the caller holds
// the lock.
sql::Result<std::optional<std::string>> stored_fingerprint(sql::Connection& db, std::string_view host_pattern,
                                                           std::string_view key_type) {
  return sql::query_first(db, "SELECT fingerprint FROM known_hosts WHERE host_pattern=?1 AND key_type=?2",
                          sql::first_text, host_pattern, key_type);
}

}  // namespace

Store::Result<std::vector<KnownHostKey>> known_host_keys(Store& store, std::string_view host_pattern) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<KnownHostKey>> {
    // Host names are looked up without regard to ASCII letter case, as the
    // OpenSSH client looks them up: "[LocalHost]:2222" is the key of
    // "localhost" on that port, whichever of the two was written down.
    return sql::query_all(db, "SELECT key_type, fingerprint FROM known_hosts WHERE host_pattern=?1 COLLATE NOCASE",
                          key_from_row, host_pattern);
  });
}

Store::Result<bool> save_known_host(Store& store, std::string_view host_pattern, std::string_view key_type,
                                    std::string_view fingerprint, std::string_view public_key,
                                    std::string_view source) {
  // One hold of the lock for the comparison and the write, so both see the
  // same row.
  return store.with_connection([&](sql::Connection& db) -> Store::Result<bool> {
    auto stored = stored_fingerprint(db, host_pattern, key_type);
    if (!stored) return tl::unexpected(std::move(stored.error()));
    if (*stored && **stored == fingerprint) return false;
    auto ok =
        sql::run(db,
                 "INSERT INTO known_hosts (id,host_pattern,key_type,fingerprint,public_key,source,added_at)\n"
                 "             VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
                 "             ON CONFLICT(host_pattern,key_type) DO UPDATE SET fingerprint=excluded.fingerprint,\n"
                 "                public_key=excluded.public_key, source=excluded.source, added_at=excluded.added_at",
                 Uuid::v4(), host_pattern, key_type, fingerprint, public_key, source, now_ms());
    if (!ok) return tl::unexpected(std::move(ok.error()));
    return true;
  });
}

namespace store_detail {

sql::Result<KnownHostAdd> add_known_host(sql::Connection& db, std::string_view host_pattern, std::string_view key_type,
                                         std::string_view fingerprint, std::string_view public_key,
                                         std::string_view source) {
  auto stored = stored_fingerprint(db, host_pattern, key_type);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (*stored) return **stored == fingerprint ? KnownHostAdd::AlreadyStored : KnownHostAdd::DifferentKeyKept;
  auto ok = sql::run(db,
                     "INSERT INTO known_hosts (id,host_pattern,key_type,fingerprint,public_key,source,added_at)"
                     " VALUES (?1,?2,?3,?4,?5,?6,?7)",
                     Uuid::v4(), host_pattern, key_type, fingerprint, public_key, source, now_ms());
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return KnownHostAdd::Added;
}

sql::Result<std::vector<KnownHostRecord>> remove_known_hosts_of_key(
    sql::Connection& db, std::string_view fingerprint, const std::function<bool(std::string_view)>& covered) {
  auto rows = sql::query_all(db,
                             "SELECT id,host_pattern,key_type,fingerprint,source,added_at FROM known_hosts"
                             " WHERE fingerprint=?1 ORDER BY host_pattern",
                             known_host_from_row, fingerprint);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  std::vector<KnownHostRecord> removed;
  for (KnownHostRecord& row : *rows) {
    if (!covered(row.host_pattern)) continue;
    if (auto ok = sql::run(db, "DELETE FROM known_hosts WHERE id=?1", row.id); !ok) return tl::unexpected(std::move(ok.error()));
    removed.push_back(std::move(row));
  }
  return removed;
}

}  // namespace store_detail

Store::Result<KnownHostAdd> add_known_host(Store& store, std::string_view host_pattern, std::string_view key_type,
                                           std::string_view fingerprint, std::string_view public_key,
                                           std::string_view source) {
  return store.with_connection([&](sql::Connection& db) {
    return store_detail::add_known_host(db, host_pattern, key_type, fingerprint, public_key, source);
  });
}

Store::Status forget_known_host(Store& store, std::string_view host_pattern) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db, "DELETE FROM known_hosts WHERE host_pattern=?1", host_pattern);
  });
}

Store::Result<std::vector<KnownHostRecord>> list_known_hosts(Store& store) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<KnownHostRecord>> {
    return sql::query_all(db, kListing, known_host_from_row);
  });
}

Store::Result<std::vector<KnownHostSummary>> known_host_summaries(Store& store) {
  auto records = list_known_hosts(store);
  if (!records) return tl::unexpected(std::move(records.error()));
  std::vector<KnownHostSummary> summaries;
  summaries.reserve(records->size());
  for (KnownHostRecord& record : *records) {
    summaries.push_back(KnownHostSummary{std::move(record.host_pattern), std::move(record.fingerprint)});
  }
  return summaries;
}

Store::Status delete_known_host(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    if (auto deleted = sql::run(db, "DELETE FROM known_hosts WHERE id=?1", id); !deleted) return deleted;
    if (db.changes() == 0) return tl::unexpected(CoreError::not_found("known host " + id.to_string()));
    return {};
  });
}

}  // namespace qor
