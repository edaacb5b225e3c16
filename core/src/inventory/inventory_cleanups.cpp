#include "qor/inventory/inventory_cleanups.hpp"

#include <utility>

namespace qor {

void InventoryCleanups::add(Step step) { steps_.push_back(std::move(step)); }

sql::Status InventoryCleanups::run(sql::Connection& db, const InventoryRemoval& removal) const {
  if (!db.in_transaction()) {
    return tl::unexpected(CoreError::internal("inventory clean-ups run only inside the deletion's transaction"));
  }
  for (const Step& step : steps_) {
    if (auto ok = step(db, removal); !ok) return ok;
  }
  return {};
}

sql::Status run_for_each_id(sql::Connection& db, std::string_view text, const std::vector<Uuid>& ids) {
  if (ids.empty()) return {};
  auto statement = db.prepare(text);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  for (const Uuid& id : ids) {
    statement->reset();
    if (auto ok = statement->bind(1, id.to_string()); !ok) return ok;
    if (auto ok = statement->execute(); !ok) return ok;
  }
  return {};
}

}  // namespace qor
