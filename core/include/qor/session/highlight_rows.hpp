#pragma once

// The user's highlight sets, one list in the settings table.

#include <functional>
#include <vector>

#include "qor/session/highlight.hpp"
#include "qor/store/store.hpp"

namespace qor {

// The user's highlight sets (an absent or unreadable row reads as none),
// changed by `edit` and written back in one transaction under one hold of
// the lock, so two changes at the same moment never lose one. When `edit`
// fails nothing is written and its error is returned. `edit` must not call
// the store.
using HighlightSetsEdit = std::function<Store::Status(std::vector<HighlightSet>&)>;
Store::Status update_highlight_sets(Store& store, const HighlightSetsEdit& edit);

}  // namespace qor
