// The user's highlight sets: one list in the settings table, changed in
// one transaction so that two changes at the same moment never lose one.

#include "qor/session/highlight_rows.hpp"

#include "qor/json/codec.hpp"

namespace qor {

Store::Status update_highlight_sets(Store& store, const HighlightSetsEdit& edit) {
  return edit_setting_text(store, settings_key::kHighlightSets,
                           [&](const std::optional<std::string>& stored) -> tl::expected<std::optional<std::string>, CoreError> {
                             std::vector<HighlightSet> sets;
                             if (stored) {
                               if (auto read = json::from_text<std::vector<HighlightSet>>(*stored)) sets = std::move(*read);
                             }
                             if (auto edited = edit(sets); !edited) return tl::unexpected(std::move(edited.error()));
                             return json::to_json(sets);
                           });
}

}  // namespace qor
