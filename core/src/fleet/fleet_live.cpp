#include "fleet/fleet_live.hpp"

#include <algorithm>
#include <chrono>

#include "qor/activity/activity_input.hpp"
#include "qor/events/events.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/updates/update_records.hpp"

namespace qor {
namespace {

constexpr Logger kLiveRunLog{"qor::fleet"};

json::Value::Member live_member(std::string key, json::Value value) { return json::Value::Member{std::move(key), std::move(value)}; }

json::Value live_counts_value(const FleetCounts& c) {
  json::Value::Object object;
  object.push_back(live_member("total", c.total));
  object.push_back(live_member("waiting", c.waiting));
  object.push_back(live_member("running", c.running));
  object.push_back(live_member("succeeded", c.succeeded));
  object.push_back(live_member("failed", c.failed));
  object.push_back(live_member("cancelled", c.cancelled));
  object.push_back(live_member("skipped", c.skipped));
  return json::Value(std::move(object));
}

// Each host's own outcome, so that a host's history tells how the run went
// there and not only how it went overall. Results without a host (a target
// deleted since) belong to no host's history.
json::Value host_results_value(const std::vector<FleetHostResult>& results) {
  json::Value::Array items;
  items.reserve(results.size());
  for (const FleetHostResult& r : results) {
    if (!r.host_id) continue;
    json::Value::Object item;
    item.push_back(live_member("hostId", r.host_id->to_string()));
    item.push_back(live_member("hostName", r.host_name));
    item.push_back(live_member("username", r.username));
    item.push_back(live_member("status", std::string(as_str(r.status))));
    item.push_back(live_member("exitCode", r.exit_code ? json::Value(*r.exit_code) : json::Value()));
    items.emplace_back(std::move(item));
  }
  return json::Value(std::move(items));
}

void refresh_live_result(FleetHostResult& r, const RunOutput& output) {
  r.preview = output.preview();
  r.output_bytes = output.total();
  r.truncated = output.truncated();
}

FleetRunStatus live_end_status(const FleetRunDetail& state, const ExecutorEnd& end) {
  if (end.cancelled) return FleetRunStatus::Cancelled;
  if (end.stopped) return FleetRunStatus::Stopped;
  const FleetCounts counts = counts_from_results(state.results);
  return counts.succeeded == counts.total ? FleetRunStatus::Succeeded : FleetRunStatus::Failed;
}

// The first host that failed, as an update run's end names it.
const FleetHostResult* first_failed_result(const FleetRunDetail& run) {
  for (const FleetHostResult& r : run.results) {
    if (counts_as_failed(r.status)) return &r;
  }
  return nullptr;
}

ActivityInput run_end_entry(const FleetRunDetail& run) {
  const FleetRun& summary_run = run.summary;
  const std::string summary = counts_summary_text(summary_run.counts);
  const bool updates = summary_run.kind == FleetRunKind::Updates;
  const std::string noun = updates ? "update run" : "fleet run";
  const std::string title = updates ? "Update run" : "Fleet run";
  ActivityKind kind = updates ? ActivityKind::UpdateRunFinished : ActivityKind::FleetRunFinished;
  std::string text;
  if (summary_run.status == FleetRunStatus::Stopped) {
    text = title + " \"" + summary_run.name + "\" stopped after a failure: " + summary;
    if (updates) {
      std::string failure;
      if (const FleetHostResult* failed = first_failed_result(run)) {
        failure = failed->host_name + " failed" + (failed->message ? " (" + *failed->message + ")" : std::string());
      }
      text += "; " + failure;
    }
  } else if (summary_run.status == FleetRunStatus::Cancelled) {
    if (!updates) kind = ActivityKind::FleetRunCancelled;
    text = "Cancelled " + noun + " \"" + summary_run.name + "\": " + summary;
  } else {
    text = title + " \"" + summary_run.name + "\" finished: " + summary;
  }
  ActivityInput entry(kind, std::move(text));
  json::Value::Object detail;
  detail.push_back(live_member("runId", summary_run.id.to_string()));
  detail.push_back(live_member("status", std::string(as_str(summary_run.status))));
  detail.push_back(live_member("counts", live_counts_value(summary_run.counts)));
  detail.push_back(activity_hosts_member(result_host_ids(run.results)));
  detail.push_back(live_member("hostResults", host_results_value(run.results)));
  entry.detail = json::Value(std::move(detail));
  return entry;
}

}  // namespace

void prune_fleet_runs_now(const FleetRunPorts& ports, const FleetRunRegistry& registry, Store& store) {
  auto pruned = prune_fleet_runs(store, kFleetRunsKept, ports.clock->system_ms() - kFleetRunMaxAgeMs, registry.ids());
  if (!pruned) {
    kLiveRunLog.warn("fleet run pruning: " + pruned.error().message());
    return;
  }
  if (!pruned->empty()) ports.events->publish(Event(EventKind::FleetRunsRemoved, FleetRunsRemoved{std::move(*pruned)}));
}

asio::awaitable<FleetHostResult> record_fleet_host_result(FleetRunPorts ports,
                                                          std::shared_ptr<LiveFleetRun> live, std::uint32_t index,
                                                          HostResultUpdate update, std::shared_ptr<RunOutput> output,
                                                          std::shared_ptr<Store> store) {
  {
    std::lock_guard lock(live->outputs_mutex);
    live->outputs.emplace(index, output);
  }
  FleetHostResult result;
  FleetRun summary;
  {
    std::lock_guard lock(live->state_mutex);
    FleetHostResult& r = live->state.results[index];
    r.status = update.status;
    r.exit_code = update.exit_code;
    r.message = update.message;
    r.started_at = update.started_at;
    r.finished_at = update.finished_at;
    refresh_live_result(r, *output);
    live->state.summary.counts = counts_from_results(live->state.results);
    result = r;
    summary = live->state.summary;
  }
  if (result.status == FleetHostStatus::Running && result.started_at) {
    // Stored as it starts, so that after the program's end the host tells
    // a command that may have run on it from one that never started.
    auto mark = [store, id = summary.id, index, started = *result.started_at] {
      auto ok = mark_fleet_host_started(*store, id, index, started);
      if (!ok) kLiveRunLog.warn("fleet run: could not save a result: " + ok.error().message());
      return ok.has_value();
    };
    (void)co_await run_blocking(*ports.blocking, std::move(mark));
  }
  if (is_final(result.status)) {
    auto save = [store, id = summary.id, result, text = output->text()] {
      auto ok = save_fleet_result(*store, id, result, text);
      if (!ok) kLiveRunLog.warn("fleet run: could not save a result: " + ok.error().message());
      return ok.has_value();
    };
    const bool stored = co_await run_blocking(*ports.blocking, std::move(save));
    // A finished host's output is read from the store from now on, so a
    // run on a thousand chatty hosts holds only its running hosts' output.
    if (stored) {
      {
        std::lock_guard lock(live->outputs_mutex);
        live->outputs.erase(index);
      }
      output->release();
    }
  }
  ports.events->publish(Event(EventKind::FleetHostChanged, FleetHostChanged{summary.id, result}));
  ports.events->publish(Event(EventKind::FleetRunChanged, FleetRunChanged{std::move(summary)}));
  co_return result;
}

void record_fleet_host_preview(const FleetRunPorts& ports, LiveFleetRun& live, std::uint32_t index,
                               const RunOutput& output) {
  FleetHostResult result;
  Uuid id;
  {
    std::lock_guard lock(live.state_mutex);
    FleetHostResult& r = live.state.results[index];
    refresh_live_result(r, output);
    live.state.summary.counts = counts_from_results(live.state.results);
    result = r;
    id = live.state.summary.id;
  }
  ports.events->publish(Event(EventKind::FleetHostChanged, FleetHostChanged{id, std::move(result)}));
}

void finish_fleet_run(const FleetRunPorts& ports, FleetRunRegistry& registry, Store& store, LiveFleetRun& live,
                      const ExecutorEnd& end, const std::function<void(const FleetRunDetail&)>& after_removal) {
  FleetRunDetail detail;
  {
    std::lock_guard lock(live.state_mutex);
    live.state.summary.counts = counts_from_results(live.state.results);
    live.state.summary.status = live_end_status(live.state, end);
    live.state.summary.finished_at = ports.clock->system_ms();
    detail = live.state;
  }
  const FleetRun& summary = detail.summary;
  // The entry goes in before anything shows the run as ended: a client that
  // sees the end and then reads the activity finds the end there.
  ActivityInput entry = run_end_entry(detail);
  const std::string text = entry.summary;
  ports.activity->log_activity(std::move(entry));
  if (auto ok = finish_fleet_run_row(store, summary.id, summary.status, *summary.finished_at, summary.counts); !ok) {
    kLiveRunLog.warn("fleet run: could not save the run: " + ok.error().message());
  }
  registry.remove(summary.id);
  ports.events->publish(Event(EventKind::FleetRunChanged, FleetRunChanged{summary}));
  if (after_removal) after_removal(detail);
  if (summary.kind == FleetRunKind::Updates &&
      (summary.status == FleetRunStatus::Failed || summary.status == FleetRunStatus::Stopped)) {
    const FleetHostResult* failed = first_failed_result(detail);
    ports.events->publish(Event(EventKind::UpdatesNotice,
                          UpdatesNoticeData{failed ? failed->host_id : std::nullopt, text, true}));
  }
  prune_fleet_runs_now(ports, registry, store);
}

}  // namespace qor
