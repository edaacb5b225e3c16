// The user's highlight sets: one list in the settings table, changed in
// one transaction so that two changes at the same moment never lose one.

#include "qor/session/highlight_rows.hpp"

#include "qor/json/codec.hpp"

namespace qor {

Store::Status update_highlight_sets(Store& store, const HighlightSetsEdit& edit) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto text = read_setting_text(db, settings_key::kHighlightSets);
    if (!text) return tl::unexpected(std::move(text.error()));
    std::vector<HighlightSet> sets;
    if (*text) {
      if (auto read = json::from_text<std::vector<HighlightSet>>(**text)) sets = std::move(*read);
    }
    if (auto edited = edit(sets); !edited) return edited;
    if (auto written = write_setting_text(db, settings_key::kHighlightSets, json::to_json(sets)); !written) {
      return written;
    }
    return transaction->commit();
  });
}

}  // namespace qor
