#pragma once

// Automatic updates: every minute, while the vault is open, a pass checks
// the hosts whose check is due (four at a time, as the unattended login)
// and then starts update runs for the hosts whose maintenance window is
// open and whose settings allow installs or reboots, one run per rolling
// group and one for the rest. The stored rows are brought in line at
// unlock and after a backup import.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/updates/update_windows.hpp"
#include "updates/update_ports.hpp"

namespace qor {

class Store;
class UpdateRegistries;

inline constexpr std::chrono::seconds kUpdatePassPeriod{60};

asio::awaitable<void> update_schedule_task(UpdatePorts ports,
                                           std::shared_ptr<UpdateRegistries> registries);
asio::awaitable<void> run_update_pass(UpdatePorts ports,
                                      std::shared_ptr<UpdateRegistries> registries);

using AutoDue = std::vector<std::pair<Uuid, AutoDecision>>;
struct AutoBatch {
  std::optional<Uuid> group;  // a rolling group, or the batch of all other hosts
  AutoDue due;
};

// The hosts a pass checks: not busy, with an admin account, due. Blocks
// on the store (each host's accounts are read).
std::vector<Uuid> due_update_checks(Store& store, const UpdateContext& loaded, const UpdateRegistries& registries,
                                    std::int64_t now_ms);
// The hosts whose automatic work may start now, one batch per rolling
// group and one for the rest, in the order of their first hosts.
std::vector<AutoBatch> automatic_batches(Store& store, const UpdateContext& loaded,
                                         const UpdateRegistries& registries, std::int64_t now_ms);
// One automatic run for the due hosts that can take part; nothing when
// none can. Each planned host's state records the window's opening first,
// so one occurrence of a window starts a host at most once.
asio::awaitable<tl::expected<void, CoreError>> start_automatic_update_run(UpdatePorts ports,
                                                                          std::shared_ptr<UpdateRegistries> registries,
                                                                          std::shared_ptr<Store> store,
                                                                          std::optional<Uuid> rolling_group, AutoDue due);

// Rows of hosts and groups that are gone deleted, last runs the program
// left running marked interrupted, every health summary refreshed. Errors
// are logged. Blocks on the store.
void reconcile_update_rows(const UpdatePorts& ports, const UpdateRegistries& registries, Store& store);

}  // namespace qor
