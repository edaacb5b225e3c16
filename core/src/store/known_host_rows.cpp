// The trusted host keys: a server's key counts as known only when it is
// stored here.
#include <utility>

#include "inventory_internal.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

using store_detail::RowReader;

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

sql::Result<Store::KnownHostKey> key_from_row(const sql::Statement& row) {
  RowReader r(row);
  Store::KnownHostKey key{r.text(0), r.text(1)};
  return r.finish(std::move(key));
}

constexpr std::string_view kListing =
    "SELECT id,host_pattern,key_type,fingerprint,source,added_at FROM known_hosts ORDER BY host_pattern";

// The fingerprint kept for a pattern and key type, if any; the caller holds
// the lock.
sql::Result<std::optional<std::string>> stored_fingerprint(sql::Connection& db, std::string_view host_pattern,
                                                           std::string_view key_type) {
  return store_detail::query_first(db, "SELECT fingerprint FROM known_hosts WHERE host_pattern=?1 AND key_type=?2",
                                   store_detail::first_text, host_pattern, key_type);
}

}  // namespace

Store::Result<std::vector<Store::KnownHostKey>> Store::known_host_keys(std::string_view host_pattern) {
  std::lock_guard lock(mutex_);
  return store_detail::query_all(conn_, "SELECT key_type, fingerprint FROM known_hosts WHERE host_pattern=?1",
                                 key_from_row, host_pattern);
}

Store::Result<bool> Store::save_known_host(std::string_view host_pattern, std::string_view key_type,
                                           std::string_view fingerprint, std::string_view public_key,
                                           std::string_view source) {
  // One hold of the lock for the comparison and the write, so both see the
  // same row.
  std::lock_guard lock(mutex_);
  auto stored = stored_fingerprint(conn_, host_pattern, key_type);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (*stored && **stored == fingerprint) return false;
  auto ok = store_detail::run(
      conn_,
      "INSERT INTO known_hosts (id,host_pattern,key_type,fingerprint,public_key,source,added_at)\n"
      "             VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
      "             ON CONFLICT(host_pattern,key_type) DO UPDATE SET fingerprint=excluded.fingerprint,\n"
      "                public_key=excluded.public_key, source=excluded.source, added_at=excluded.added_at",
      Uuid::v4(), host_pattern, key_type, fingerprint, public_key, source, now_ms());
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return true;
}

Store::Result<Store::KnownHostAdd> Store::add_known_host(std::string_view host_pattern, std::string_view key_type,
                                                         std::string_view fingerprint, std::string_view public_key,
                                                         std::string_view source) {
  std::lock_guard lock(mutex_);
  auto stored = stored_fingerprint(conn_, host_pattern, key_type);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (*stored) return **stored == fingerprint ? KnownHostAdd::AlreadyStored : KnownHostAdd::DifferentKeyKept;
  auto ok = store_detail::run(conn_,
                              "INSERT INTO known_hosts (id,host_pattern,key_type,fingerprint,public_key,source,added_at)"
                              " VALUES (?1,?2,?3,?4,?5,?6,?7)",
                              Uuid::v4(), host_pattern, key_type, fingerprint, public_key, source, now_ms());
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return KnownHostAdd::Added;
}

Store::Status Store::forget_known_host(std::string_view host_pattern) {
  std::lock_guard lock(mutex_);
  return store_detail::run(conn_, "DELETE FROM known_hosts WHERE host_pattern=?1", host_pattern);
}

Store::Result<std::vector<KnownHostRecord>> Store::list_known_hosts() {
  std::lock_guard lock(mutex_);
  return store_detail::query_all(conn_, kListing, known_host_from_row);
}

Store::Result<std::vector<Store::KnownHostSummary>> Store::known_host_summaries() {
  auto records = list_known_hosts();
  if (!records) return tl::unexpected(std::move(records.error()));
  std::vector<KnownHostSummary> summaries;
  summaries.reserve(records->size());
  for (KnownHostRecord& record : *records) {
    summaries.push_back(KnownHostSummary{std::move(record.host_pattern), std::move(record.fingerprint)});
  }
  return summaries;
}

Store::Status Store::delete_known_host(const Uuid& id) {
  std::lock_guard lock(mutex_);
  if (auto deleted = store_detail::run(conn_, "DELETE FROM known_hosts WHERE id=?1", id); !deleted) return deleted;
  if (conn_.changes() == 0) return tl::unexpected(CoreError::not_found("known host " + id.to_string()));
  return {};
}

}  // namespace qor
