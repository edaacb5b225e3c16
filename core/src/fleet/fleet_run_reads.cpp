#include "fleet/fleet_run_reads.hpp"

#include <memory>
#include <mutex>

#include "qor/fleet/fleet_rows.hpp"
#include "qor/fleet/run_output.hpp"

namespace qor {
namespace {

std::string host_label(const FleetHostResult& r) {
  if (r.account_label) return r.host_name + " as " + r.username + " (" + *r.account_label + ")";
  if (!r.username.empty()) return r.host_name + " as " + r.username;
  return r.host_name;
}

}  // namespace

tl::expected<FleetRunDetail, CoreError> read_fleet_run(const FleetRunRegistry& registry, Store& store, const Uuid& id) {
  if (auto live = registry.get(id)) {
    std::lock_guard lock(live->state_mutex);
    return live->state;
  }
  return get_fleet_run(store, id);
}

tl::expected<FleetOutput, CoreError> read_fleet_output(const FleetRunRegistry& registry, Store& store, const Uuid& id,
                                                       std::uint32_t index) {
  if (auto live = registry.get(id)) {
    std::shared_ptr<RunOutput> output;
    {
      std::lock_guard lock(live->outputs_mutex);
      if (auto found = live->outputs.find(index); found != live->outputs.end()) output = found->second;
    }
    if (output) return FleetOutput{id, index, output->text(), output->total(), output->truncated()};
    bool finished = false;
    {
      std::lock_guard lock(live->state_mutex);
      finished = index < live->state.results.size() && is_final(live->state.results[index].status) &&
                 live->state.results[index].started_at.has_value();
    }
    if (!finished) return FleetOutput{id, index, {}, 0, false};
  }
  return fleet_output(store, id, index);
}

void overlay_live_fleet_runs(const FleetRunRegistry& registry, std::vector<FleetRun>& runs) {
  for (FleetRun& run : runs) {
    if (auto live = registry.get(run.id)) {
      std::lock_guard lock(live->state_mutex);
      run = live->state.summary;
    }
  }
}

tl::expected<std::string, CoreError> fleet_output_text(const FleetRunRegistry& registry, Store& store,
                                                       const Uuid& run_id, std::optional<std::uint32_t> index) {
  auto run = read_fleet_run(registry, store, run_id);
  if (!run) return tl::unexpected(std::move(run.error()));
  if (index) {
    auto output = read_fleet_output(registry, store, run_id, *index);
    if (!output) return tl::unexpected(std::move(output.error()));
    return std::move(output->output);
  }
  std::string content;
  for (const FleetHostResult& r : run->results) {
    content += "===== " + host_label(r) + ": " + std::string(as_str(r.status));
    if (r.exit_code) content += ", exit status " + std::to_string(*r.exit_code);
    if (r.message) content += " (" + *r.message + ")";
    content += " =====\n";
    if (auto output = read_fleet_output(registry, store, run_id, r.index)) content += output->output;
    if (content.back() != '\n') content += '\n';
    content += '\n';
  }
  return content;
}

std::vector<FleetTarget> select_rerun_targets(const FleetRunDetail& run, RerunScope scope) {
  std::vector<FleetTarget> targets;
  for (const FleetHostResult& result : run.results) {
    if (!result.host_id) continue;
    bool picked = counts_as_failed(result.status);
    if (scope == RerunScope::NotSucceeded) {
      picked = picked || result.status == FleetHostStatus::Cancelled ||
               (result.status == FleetHostStatus::Skipped && result.message == "Not run: the run stopped after a failure");
    }
    if (picked) targets.push_back(FleetTarget{result.host_id, result.account_id, std::nullopt});
  }
  return targets;
}

}  // namespace qor
