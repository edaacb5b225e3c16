#include "qor/session/profile_deletion.hpp"

#include <utility>

#include "qor/inventory/inventory_ids.hpp"
#include "qor/store/profile_rows.hpp"
#include "qor/store/sql.hpp"

namespace qor {

Store::Status delete_profile(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    if (auto ok = delete_profile_row(db, id); !ok) return ok;
    if (auto ok = clear_profile_references(db, id); !ok) return ok;
    return transaction->commit();
  });
}

}  // namespace qor
