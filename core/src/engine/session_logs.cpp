// Session logs as the engine runs them: the hook every output chunk passes
// through, starting and stopping the logs of open sessions, and the
// retention sweep.

#include "qor/engine/session_logs.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "core_state.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/session/session_log_files.hpp"
#include "qor/session/session_log_rows.hpp"
#include "qor/session/session_log_store.hpp"
#include "qor/session/session_log_writer.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kSessionLogEngineLog{"qor::sessionlog"};
constexpr std::uint64_t kMiB = 1'048'576;

// A log whose file could not be written has ended (the registry logged
// which file and why); the session's record says so too, so the interface
// stops showing it as logged. A log started again meanwhile keeps its flag.
void report_failed_logs(const Core& core, const SessionLogRegistry& logs, const std::vector<SessionLogFailure>& failures) {
  for (const SessionLogFailure& failure : failures) {
    if (logs.is_logging(failure.session_id)) continue;
    (void)core.sessions().set_logging(failure.session_id, false, std::nullopt);  // a session that left needs no flag
  }
}

// Holds the engine weakly: a session task that outlives the engine must not
// keep it alive, and its output then goes nowhere.
class EngineLogHook final : public SessionLogHook {
 public:
  explicit EngineLogHook(WeakCore core) : core_(std::move(core)) {}

  // Runs on the session's task for every chunk: it only looks whether the
  // store slot is filled, never at the database itself, and queues the
  // chunk. One pass on the blocking pool at a time writes what gathered
  // meanwhile, so a busy terminal costs a pass per batch, not a job per chunk.
  // Output that comes while the engine stops, once the pool takes no more
  // work, is written here: a queued chunk with no pass to write it would be
  // missing from the log.
  void write(const Uuid& session_id, const OutputChunk& chunk) override {
    auto core = core_.upgrade();
    if (!core) return;
    const bool unlocked = engine_detail::store_is_open(engine_state(*core));
    std::shared_ptr<SessionLogRegistry> logs = engine_state(*core).session_logs;
    if (!logs->queue_output(session_id, chunk, unlocked)) return;
    core->blocking_pool().post_or_run_here([logs = std::move(logs), weak = core_] {
      const auto failures = logs->write_queued();
      if (failures.empty()) return;
      if (auto engine = weak.upgrade()) report_failed_logs(*engine, *logs, failures);
    });
  }

  // Closing the file writes its last line: on the pool too, after the
  // chunks queued before it (here, as above, once the pool takes no more).
  void session_removed(const Uuid& session_id) override {
    auto core = core_.upgrade();
    if (!core) return;
    core->blocking_pool().post_or_run_here(
        [logs = engine_state(*core).session_logs, session_id] { logs->stop(session_id); });
  }

 private:
  WeakCore core_;
};

std::string log_title(const Host& host, const std::string& username) {
  const std::string user = username.empty() ? std::string() : username + "@";
  return fmt::format("{} ({}{}:{})", host.name, user, host.address, host.port);
}

std::optional<std::string> activity_account(const SessionInfo& info) {
  if (!info.account_label && info.username.empty()) return std::nullopt;
  return session_activity_account(info.username, info.account_label);
}

void record_log_start(const Core& core, const SessionInfo& info, const Host& host, const std::string& path,
                      bool raw) {
  ActivityInput input(ActivityKind::SessionLogStarted,
                      fmt::format("Started a session log for {} ({})", host.name, path));
  input.host_id = info.host_id;
  input.account = activity_account(info);
  json::Value::Object detail;
  detail.push_back({"path", json::Value(path)});
  detail.push_back({"raw", json::Value(raw)});
  input.detail = json::Value(std::move(detail));
  core.log_activity(std::move(input));
}

}  // namespace

namespace engine_detail {

void install_session_log_hook(CoreState& state, const Core& core) {
  state.session_logs = std::make_shared<SessionLogRegistry>();
  state.sessions->set_log_hook(std::make_shared<EngineLogHook>(core.weak()));
}

}  // namespace engine_detail

SessionLogRegistry& Core::session_logs() const noexcept { return *state_->session_logs; }

std::uint64_t session_log_max_bytes(std::uint32_t max_file_mb) {
  if (max_file_mb == 0) return kMiB;
  if (max_file_mb > 1024) return 1024 * kMiB;
  return max_file_mb * kMiB;
}

Core::Result<SessionInfo> start_session_log(const Core& core, Store& store, const SessionInfo& info) {
  if (!info.host_id) return tl::unexpected(CoreError::invalid_input("Only sessions to saved hosts can be logged."));
  auto host = get_host(store, *info.host_id);
  if (!host) return tl::unexpected(std::move(host.error()));
  auto settings = load_session_log_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));

  const std::filesystem::path folder = effective_session_log_folder(core.data_dir(), *settings);
  SessionLogOptions options{folder, host->name, log_title(*host, info.username),
                            session_log_max_bytes(settings->max_file_mb), settings->keep_raw};
  auto path = core.session_logs().start(info.id, options);
  if (!path) {
    return tl::unexpected(CoreError::invalid_input(
        fmt::format("the session log could not be created in {}: {}", folder.string(), path.error().message())));
  }
  const std::string path_text = path->string();
  auto updated = core.sessions().set_logging(info.id, true, path_text);
  if (!updated) {
    // The session left while its log opened; its removal may already have
    // passed the hook, so nobody else would ever close this writer.
    core.session_logs().stop(info.id);
    return tl::unexpected(std::move(updated.error()));
  }
  record_log_start(core, info, *host, path_text, settings->keep_raw);
  return updated;
}

SessionInfo auto_start_session_log(const Core& core, Store& store, SessionInfo info) {
  if (!info.host_id) return info;
  auto state = session_logging_for(store, NodeRef::host(*info.host_id));
  if (!state || !state->effective) return info;
  auto started = start_session_log(core, store, info);
  if (started) return std::move(*started);
  kSessionLogEngineLog.warn(fmt::format("session log for {}: {}", info.title, started.error().message()));
  return info;
}

void stop_session_logs_switched_off(const Core& core, Store& store) {
  SessionLogRegistry& logs = core.session_logs();
  for (const Uuid& id : logs.logging_sessions()) {
    auto host_id = core.sessions().log_target(id);
    if (!host_id || !*host_id) continue;
    auto state = session_logging_for(store, NodeRef::host(**host_id));
    if (state && state->effective) continue;
    logs.stop(id);
    (void)core.sessions().set_logging(id, false, std::nullopt);  // a session that just left needs no flag
  }
}

void sweep_session_logs(const Core& core, Store& store) {
  auto settings = load_session_log_settings(store);
  if (!settings) return;
  const std::filesystem::path folder = effective_session_log_folder(core.data_dir(), *settings);
  const auto open = core.session_logs().open_paths();
  const std::uint64_t removed = prune_session_logs(folder, settings->retention_days, core.clock().system_now(), open);
  if (removed > 0) kSessionLogEngineLog.info(fmt::format("session logs: removed {} old files from {}", removed, folder.string()));

  auto tree = load_tree(store);
  if (!tree) return;
  std::unordered_set<Uuid> host_ids;
  std::unordered_set<Uuid> group_ids;
  for (const Host& host : tree->hosts) host_ids.insert(host.id);
  for (const Group& group : tree->groups) group_ids.insert(group.id);
  if (auto pruned = prune_session_logging(store, host_ids, group_ids); !pruned) {
    kSessionLogEngineLog.warn("session logging switches: " + pruned.error().message());
  }
}

}  // namespace qor
