#include "qor/inventory/inventory_batch.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "inventory_internal.hpp"

namespace qor {
namespace {

// A write that SQLite refused on a full disk or an I/O error may have ended
// the batch's transaction: every later write would then land on its own,
// outside it. They fail instead, with that first cause.
template <class F>
auto in_open_batch(sql::Connection& db, F&& write) -> decltype(write()) {
  if (auto open = db.check_transaction_open(); !open) return tl::unexpected(std::move(open.error()));
  return write();
}

}  // namespace

// Up to 256 MiB of pages (a negative size counts KiB); SQLite takes the
// memory only as pages are read.
constexpr std::string_view kBatchCacheSize = "PRAGMA cache_size=-262144";

BatchPageCache::BatchPageCache(sql::Connection& db) : db_(db) {
  auto read = sql::query_first(db_, "PRAGMA cache_size", [](const sql::Statement& row) { return row.i64(0); });
  if (!read || !*read) return;
  before_ = **read;
  if (!db_.exec(kBatchCacheSize)) before_.reset();
}

BatchPageCache::~BatchPageCache() {
  if (!before_) return;
  (void)db_.exec("PRAGMA cache_size=" + std::to_string(*before_));
  // The pages beyond the usual cache go back now, not when the store
  // closes.
  (void)db_.exec("PRAGMA shrink_memory");
}

InventoryBatch::InventoryBatch(sql::Connection& db) : db_(db), orders_(std::make_unique<store_detail::SortOrders>()) {}

InventoryBatch::~InventoryBatch() = default;

Store::Result<Group> InventoryBatch::create_group(const GroupInput& input) {
  return in_open_batch(db_, [&] { return store_detail::insert_group(db_, input, orders_.get()); });
}

Store::Result<Host> InventoryBatch::create_host(const HostInput& input) {
  return in_open_batch(db_, [&] { return store_detail::create_host(db_, input, orders_.get()); });
}

Store::Result<CredentialRecord> InventoryBatch::create_credential(std::string_view label, StoredSecret secret,
                                                                  const CredentialKeyFields& fields) {
  return in_open_batch(db_, [&] { return store_detail::insert_credential(db_, label, std::move(secret), fields); });
}

Store::Result<std::vector<std::optional<CoreError>>> InventoryBatch::link_jump_hosts(
    const std::vector<JumpLink>& links) {
  return in_open_batch(db_, [&] { return store_detail::link_jump_hosts(db_, links); });
}

Store::Result<KnownHostAdd> InventoryBatch::add_known_host(std::string_view host_pattern, std::string_view key_type,
                                                           std::string_view fingerprint, std::string_view public_key,
                                                           std::string_view source) {
  return in_open_batch(db_, [&] {
    return store_detail::add_known_host(db_, host_pattern, key_type, fingerprint, public_key, source);
  });
}

Store::Result<std::vector<KnownHostRecord>> InventoryBatch::remove_known_hosts_of_key(
    std::string_view fingerprint, const std::function<bool(std::string_view)>& covered) {
  return in_open_batch(db_, [&] { return store_detail::remove_known_hosts_of_key(db_, fingerprint, covered); });
}

}  // namespace qor
