#pragma once

// Many inventory writes as an import makes them: one hold of the store's
// lock and one transaction for the lot, with the next sort order of each
// parent counted on between writes instead of read again, so that an import
// of thousands of hosts costs what one host costs times their number and
// commits once. Each write stands or falls on its own, as the store call of
// the same name does (a refused host leaves the hosts before and after it
// in the batch). The batch lands whole when the work succeeds and is not
// discarded, and not at all otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/store.hpp"

namespace qor {

namespace store_detail {
struct SortOrders;
}

class InventoryBatch {
 public:
  // Made by run_inventory_batch on the held connection only.
  explicit InventoryBatch(sql::Connection& db);
  ~InventoryBatch();
  InventoryBatch(const InventoryBatch&) = delete;
  InventoryBatch& operator=(const InventoryBatch&) = delete;

  Store::Result<Group> create_group(const GroupInput& input);
  Store::Result<Host> create_host(const HostInput& input);
  Store::Result<CredentialRecord> create_credential(std::string_view label, StoredSecret secret,
                                                    const CredentialKeyFields& fields);
  Store::Result<std::vector<std::optional<CoreError>>> link_jump_hosts(const std::vector<JumpLink>& links);
  Store::Result<KnownHostAdd> add_known_host(std::string_view host_pattern, std::string_view key_type,
                                             std::string_view fingerprint, std::string_view public_key,
                                             std::string_view source);
  // Takes a key out of the trusted keys wherever `covered` accepts the
  // pattern it is trusted for (a revocation); the rows taken out.
  Store::Result<std::vector<KnownHostRecord>> remove_known_hosts_of_key(
      std::string_view fingerprint, const std::function<bool(std::string_view host_pattern)>& covered);

  // Nothing of the batch is stored, although the work succeeds (an import
  // that made no host keeps no group for it).
  void discard() { discarded_ = true; }
  bool discarded() const { return discarded_; }

  // The held connection, for a row of another subsystem that lands with
  // the batch (an import's own activity entry).
  sql::Connection& connection() { return db_; }

 private:
  sql::Connection& db_;
  std::unique_ptr<store_detail::SortOrders> orders_;
  bool discarded_ = false;
};

// Runs `work(InventoryBatch&)`, which returns a tl::expected<T, CoreError>,
// under the store's lock in one transaction: committed when the work
// succeeds and did not discard the batch, rolled back otherwise. A failing
// commit is the result then, and nothing of the work is stored.
//
// The batch reads and writes with a page cache large enough for an import
// of a hundred thousand rows: with the usual small one, each write past the
// first few thousand reads back (and decrypts) pages it had just written
// out, and the import slows down as it grows. The cache is given back when
// the batch ends.
class BatchPageCache {
 public:
  explicit BatchPageCache(sql::Connection& db);
  ~BatchPageCache();
  BatchPageCache(const BatchPageCache&) = delete;
  BatchPageCache& operator=(const BatchPageCache&) = delete;

 private:
  sql::Connection& db_;
  std::optional<std::int64_t> before_;
};

template <class F>
auto run_inventory_batch(Store& store, F&& work) -> std::invoke_result_t<F&, InventoryBatch&> {
  using Result = std::invoke_result_t<F&, InventoryBatch&>;
  return store.with_connection([&](sql::Connection& db) -> Result {
    const BatchPageCache cache(db);
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    InventoryBatch batch(db);
    Result result = work(batch);
    if (!result || batch.discarded()) return result;  // the transaction rolls back as it goes
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return result;
  });
}

}  // namespace qor
