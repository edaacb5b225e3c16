#pragma once

// Which hosts an update check is running on, and which update run each
// host takes part in: held by the updates module and by every task that
// uses them. Code that reads both takes the checks' lock first.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qor/base/uuid.hpp"

namespace qor {

class WindowZone;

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

}  // namespace qor
