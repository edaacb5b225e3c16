#pragma once

// Which hosts are monitored, and how: the subscribed hosts, the hosts marked
// for monitoring and every host a dashboard tile covers, each resolved to a
// connection for its monitoring account, with the thresholds of the first
// tile that covers it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/metrics/dashboard.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class BlockingPool;
class PromptRegistry;
class Store;

struct MonitorTarget {
  Uuid host_id;
  std::string name;
  ConnectSpec spec;
  std::optional<Thresholds> thresholds;
};

struct MonitorPlan {
  std::vector<MonitorTarget> targets;
  std::uint32_t foreground_secs = 10;
  std::uint32_t background_secs = 60;
  bool notifications = true;
  // The context monitor connections use: the store's known hosts and
  // logins, and questions that fail at once (a monitor never prompts).
  SshContext context;
};


// The monitoring account must exist; whose account it is does not matter.
// Only a missing account is the user's mistake: a read that fails is
// reported as what it is.
tl::expected<void, CoreError> check_monitor_account(Store& store, const HostInput& input);

// The hosts the tiles cover, in dashboard then tile order, each once with
// the thresholds of the first tile that covers it.
std::vector<std::pair<Uuid, Thresholds>> dashboard_hosts(const std::vector<Dashboard>& dashboards, const Tree& tree);

// The plan's targets: `wanted` first, then the hosts marked for monitoring,
// then the dashboards' hosts; each host once, in the order first met. A
// host that no longer exists or whose connection cannot be resolved is
// left out.
tl::expected<MonitorPlan, CoreError> build_monitor_plan(const std::shared_ptr<Store>& store,
                                                        const std::shared_ptr<PromptRegistry>& background_prompts,
                                                        const std::shared_ptr<BlockingPool>& blocking,
                                                        const std::vector<Uuid>& wanted);

// The last plan, kept for the passes that follow it. A plan costs a few
// queries per host and the hub plans every 5 seconds; everything it reads
// lives in the store, whose one connection counts every row written, so a
// pass that finds the same store, the same count and the same wanted hosts
// takes the kept plan instead of building it again.
class MonitorPlanCache {
 public:
  tl::expected<MonitorPlan, CoreError> plan(const std::shared_ptr<Store>& store,
                                            const std::shared_ptr<PromptRegistry>& background_prompts,
                                            const std::shared_ptr<BlockingPool>& blocking,
                                            const std::vector<Uuid>& wanted);
  // How many plans it has built, as against handed out again.
  std::uint64_t builds() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t builds_ = 0;
  std::weak_ptr<Store> store_;
  std::int64_t changes_ = -1;
  std::vector<Uuid> wanted_;
  std::optional<MonitorPlan> kept_;
  std::chrono::seconds keepalive_{0};
};

}  // namespace qor
