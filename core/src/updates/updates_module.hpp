#pragma once

// Host updates as a module: which hosts an update check is running on, and
// which update run each host takes part in. Code that reads both takes the
// checks' lock first.

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "qor/base/uuid.hpp"
#include "qor/module/module.hpp"

namespace qor {

class UpdatesModule final : public Module {
 public:
  explicit UpdatesModule(std::shared_ptr<ModuleContext> context) : Module(std::move(context)) {}

  // False when a check of the host is running already.
  bool begin_check(const Uuid& host_id);
  void end_check(const Uuid& host_id);
  // Whether a check runs, and the run the host is in, read together.
  std::pair<bool, std::optional<Uuid>> host_activity(const Uuid& host_id) const;

 private:
  mutable std::mutex checking_mutex_;
  std::unordered_set<Uuid> checking_;
  mutable std::mutex runs_mutex_;
  std::unordered_map<Uuid, Uuid> run_hosts_;
};

}  // namespace qor
