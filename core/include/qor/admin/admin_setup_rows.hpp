#pragma once

// What an administrator-account setup has changed on a host so far, kept in
// the store while it runs. A run that ends (set up, undone, or refused
// before any change) takes its row away; a run cut short (the program
// killed, the machine off) leaves it, so that the next setup of the same
// user on that host knows the key it made and what to undo, and takes it
// over. The rows follow deleted hosts and credentials away.

#include <optional>
#include <string>

#include "qor/admin/posix_admin.hpp"
#include "qor/base/uuid.hpp"
#include "qor/store/store.hpp"

namespace qor {

class InventoryCleanups;

struct UnfinishedAdminSetup {
  Uuid host_id;
  std::string username;
  std::optional<Uuid> generated_key;  // the key the run made and no account holds yet
  AdminUndo undo;                     // what the run changed, or may have changed
  friend bool operator==(const UnfinishedAdminSetup&, const UnfinishedAdminSetup&) = default;
};

Store::Status save_unfinished_admin_setup(Store& store, const UnfinishedAdminSetup& setup);
Store::Result<std::optional<UnfinishedAdminSetup>> find_unfinished_admin_setup(Store& store, const Uuid& host_id,
                                                                              std::string_view username);
Store::Status clear_unfinished_admin_setup(Store& store, const Uuid& host_id, std::string_view username);

// A deleted host's row goes; a deleted key is forgotten by the row.
void add_admin_setup_cleanups(InventoryCleanups& cleanups);

}  // namespace qor
