#pragma once

// Host updates as a module: which hosts an update check is running on, and
// which update run each host takes part in. Code that reads both takes the
// checks' lock first. At unlock the stored rows are brought in line with
// the inventory and runs the program left behind; a lock that closes open
// work cancels the running update runs; the scheduler checks due hosts and
// starts automatic runs.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/module/module.hpp"

namespace qor {

class Semaphore;
class WindowZone;

// The two registries, held by the module and by every task that uses them.
class UpdateRegistries {
 public:
  // False when a check of the host is running already.
  bool begin_check(const Uuid& host_id);
  void end_check(const Uuid& host_id);
  // Whether a check runs, and the run the host is in, read together.
  std::pair<bool, std::optional<Uuid>> host_activity(const Uuid& host_id) const;
  bool in_run(const Uuid& host_id) const;
  // Checked or in a run.
  bool busy(const Uuid& host_id) const;
  // Takes the hosts for the run under one lock: those another run holds
  // already are given back, the others now belong to `run_id`.
  std::vector<Uuid> claim_for_run(const Uuid& run_id, const std::vector<Uuid>& host_ids);
  // The host leaves the map when it still names the run.
  void release_host(const Uuid& run_id, const Uuid& host_id);
  void release_run(const Uuid& run_id);
  std::vector<Uuid> run_ids() const;

  // The local time zone the windows are read in: this computer's, unless a
  // test names one.
  WindowZone zone() const;
  void set_zone(std::optional<std::string> zone_id);

 private:
  mutable std::mutex zone_mutex_;
  std::optional<std::string> zone_id_;
  mutable std::mutex checking_mutex_;
  std::unordered_set<Uuid> checking_;
  mutable std::mutex runs_mutex_;
  std::unordered_map<Uuid, Uuid> run_hosts_;
};

class UpdatesModule final : public Module {
 public:
  explicit UpdatesModule(std::shared_ptr<ModuleContext> context) : Module(std::move(context)) {}

  UpdateRegistries& registries() noexcept { return *registries_; }
  const std::shared_ptr<UpdateRegistries>& registries_handle() const noexcept { return registries_; }

  bool begin_check(const Uuid& host_id) { return registries_->begin_check(host_id); }
  void end_check(const Uuid& host_id) { registries_->end_check(host_id); }
  std::pair<bool, std::optional<Uuid>> host_activity(const Uuid& host_id) const {
    return registries_->host_activity(host_id);
  }

  void start(Runtime& runtime) override;
  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void on_locking() override;
  void on_inventory_changed(const InventoryNotice& notice) override;

 private:
  std::shared_ptr<UpdateRegistries> registries_ = std::make_shared<UpdateRegistries>();
};

}  // namespace qor
