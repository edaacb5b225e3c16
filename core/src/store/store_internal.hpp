#pragma once

// Steps shared between the store's methods. Each runs on a connection whose
// lock the caller already holds; none takes a lock itself.

#include <string_view>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/session/terminal_profile.hpp"
#include "qor/store/sql.hpp"

namespace qor::store_detail {

inline constexpr std::string_view kActivityColumns = "id,at,kind,host_id,host_name,account,summary,detail";

// One row of the activity columns, in their order.
sql::Result<ActivityEntry> activity_from_row(const sql::Statement& row);

sql::Result<std::vector<TerminalProfile>> list_profiles(sql::Connection& db);
sql::Result<TerminalProfile> save_profile(sql::Connection& db, const TerminalProfile& profile);

}  // namespace qor::store_detail
