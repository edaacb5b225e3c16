#pragma once

// The stored dashboards, settings row "dashboards": a list kept in the order
// dashboards were first saved. Each change reads, edits and writes the row
// in one transaction, so two saves at the same moment never lose one. A row
// whose text does not read lists as no dashboards, but a change refuses to
// write over it: the row is kept for the user to recover, never replaced by
// a list that lost what it held.

#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/metrics/dashboard.hpp"

namespace qor {

class BackupParts;

class Store;

tl::expected<std::vector<Dashboard>, CoreError> list_dashboards(Store& store);
// Replaces the dashboard with the same id in place, or appends it.
tl::expected<void, CoreError> store_dashboard(Store& store, const Dashboard& dashboard);
// Removes every dashboard with the id; NotFound "dashboard" when none.
tl::expected<void, CoreError> remove_dashboard(Store& store, const Uuid& id);

// The checks and normalisation of a dashboard to be saved: a trimmed name of
// 1 to 100 characters, at most 1000 tiles, fresh ids for nil ones, tile
// sizes within 1 to 12.
tl::expected<Dashboard, CoreError> normalise_dashboard(Dashboard dashboard);

// The stored dashboards, one settings row.
void add_dashboard_backup_part(BackupParts& parts);

}  // namespace qor
