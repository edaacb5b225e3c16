#pragma once

// Planning and starting update runs: each host's plan, the plan of a
// request, the start every update run goes through (the user's and the
// automatic ones), and the work of one host on the fleet executor.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/fleet/fleet_executor.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/updates/update_run.hpp"
#include "updates/update_ports.hpp"

namespace qor {

class ConnectionPool;
class Store;
class UpdateRegistries;

// Never fails: every problem is the plan's skip reason. Blocks on the store.
UpdateHostPlan plan_update_host(Store& store, const UpdateContext& context, const UpdateRegistries& registries,
                                const Uuid& host_id, UpdateScope scope, const RebootPlan& reboot);

struct UpdateRunPlan {
  std::vector<UpdateHostPlan> hosts;
  std::string name;
  bool rolling = false;
};
tl::expected<UpdateRunPlan, CoreError> plan_update_run(Store& store, const UpdateRegistries& registries,
                                                       const UpdateRunInput& input);

// Stores, registers and announces the run, then hands its hosts to the
// executor; the reply does not wait for any host. `ssh` is the context
// the hosts' work connects with.
asio::awaitable<tl::expected<FleetRunDetail, CoreError>> start_update_run(UpdatePorts ports,
                                                                          std::shared_ptr<UpdateRegistries> registries,
                                                                          std::shared_ptr<Store> store, SshContext ssh,
                                                                          std::string name,
                                                                          std::vector<UpdateHostPlan> plans,
                                                                          bool rolling, bool automatic);

// What a host's work needs of the engine.
struct UpdateRunEnv {
  UpdatePorts ports;
  std::shared_ptr<UpdateRegistries> registries;
  std::shared_ptr<ConnectionPool> pool;
  SshContext ssh;
  // For the work after a reboot, which nobody answers questions for.
  SshContext unattended;
};

asio::awaitable<HostRunOutcome> run_host_update(UpdateRunEnv env, std::shared_ptr<UpdateHostJob> job,
                                                std::shared_ptr<RunOutput> output, CancellationToken stop);
asio::awaitable<HostRunOutcome> update_health_check(UpdateRunEnv env, std::string command,
                                                    std::shared_ptr<UpdateHostJob> job,
                                                    std::shared_ptr<RunOutput> output, CancellationToken stop);

}  // namespace qor
