#pragma once

// Deleting a terminal profile. The profile's row is the store's and the
// hosts and groups that name it are the inventory's; each clears its own,
// in one transaction.

#include "qor/base/uuid.hpp"
#include "qor/store/store.hpp"

namespace qor {

// Refused for the default profile; hosts and groups that named the
// profile go back to inheriting one.
Store::Status delete_profile(Store& store, const Uuid& id);

}  // namespace qor
