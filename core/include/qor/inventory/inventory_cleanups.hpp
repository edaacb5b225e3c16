#pragma once

// When hosts, groups or accounts are deleted, the rows other subsystems keep
// about them (a host's forwards, its clips, a deployment made with an
// account) go in the same transaction. The inventory knows none of those
// tables: each subsystem adds a step that removes or clears its own rows,
// and every deletion of hosts, groups or accounts runs all of them before
// it deletes its own rows. A step that fails rolls the whole deletion back.
//
// Steps are added while the engine starts, before any request can run; the
// list is only read after that, so it takes no lock of its own.

#include <functional>
#include <string_view>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/store/sql.hpp"

namespace qor {

// What one deletion removes, by id. `accounts` holds every account that
// goes: the one deleted on its own, or those of the hosts and groups that
// go. A plain group delete names the group and its own accounts only: its
// hosts and sub-groups move up and stay.
struct InventoryRemoval {
  std::vector<Uuid> hosts;
  std::vector<Uuid> groups;
  std::vector<Uuid> accounts;
  // A deleted credential: rows that record its use go, and rows that name
  // it as what another credential replaced forget it.
  std::vector<Uuid> credentials;
};

class InventoryCleanups {
 public:
  // Runs on the store's connection with the store's lock held, inside the
  // deletion's transaction and before the inventory's own rows go (they can
  // still be read). A step calls nothing that takes the store's lock and
  // neither begins nor ends a transaction.
  using Step = std::function<sql::Status(sql::Connection& db, const InventoryRemoval& removal)>;

  void add(Step step);
  // Every step in the order added, up to the first failure, which it
  // returns. Refuses to run outside a transaction, where a failing step
  // could leave the steps before it done and the deletion not.
  sql::Status run(sql::Connection& db, const InventoryRemoval& removal) const;

 private:
  std::vector<Step> steps_;
};

// For steps: runs one statement with ?1 bound to each id in turn, prepared
// once; nothing at all for no ids.
sql::Status run_for_each_id(sql::Connection& db, std::string_view text, const std::vector<Uuid>& ids);

}  // namespace qor
