#pragma once

// The activity line of an added, changed or removed account, for every
// subsystem that saves accounts.

#include <string_view>

#include "qor/inventory/account.hpp"
#include "qor/module/ports.hpp"
#include "qor/store/store.hpp"

namespace qor {

// "Added account Admin (root) to web01": reads the owner's name from the
// store, so call it on the blocking pool.
void log_account_activity(const ActivityPort& activity, Store& store, const Account& account, std::string_view verb);

}  // namespace qor
