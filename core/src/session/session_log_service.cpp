// Session logs as the terminal service runs them: the hook every output
// chunk passes through, starting and stopping the logs of open sessions,
// and the retention sweep. Only sessions to saved hosts are ever logged.

#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "qor/activity/activity_input.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_log_files.hpp"
#include "qor/session/session_log_rows.hpp"
#include "qor/session/session_log_store.hpp"
#include "qor/session/session_log_writer.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/session/terminal_service.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kSessionLogServiceLog{"qor::sessionlog"};
constexpr std::uint64_t kMiB = 1'048'576;

std::string log_title(const Host& host, const std::string& username) {
  const std::string user = username.empty() ? std::string() : username + "@";
  return fmt::format("{} ({}{}:{})", host.name, user, host.address, host.port);
}

std::optional<std::string> activity_account(const SessionInfo& info) {
  if (!info.account_label && info.username.empty()) return std::nullopt;
  return session_activity_account(info.username, info.account_label);
}

ActivityInput log_start_entry(const SessionInfo& info, const Host& host, const std::string& path, bool raw) {
  ActivityInput input(ActivityKind::SessionLogStarted,
                      fmt::format("Started a session log for {} ({})", host.name, path));
  input.host_id = info.host_id;
  input.account = activity_account(info);
  json::Value::Object detail;
  detail.push_back({"path", json::Value(path)});
  detail.push_back({"raw", json::Value(raw)});
  input.detail = json::Value(std::move(detail));
  return input;
}

}  // namespace

// Holds the service weakly: a session task that outlives the engine must not
// keep it alive, and its output then goes nowhere.
class TerminalService::LogHook final : public SessionLogHook {
 public:
  explicit LogHook(std::weak_ptr<const TerminalService> service) : service_(std::move(service)) {}

  // Runs on the session's task for every chunk: it only looks whether the
  // store slot is filled, never at the database itself, and queues the
  // chunk. One pass on the blocking pool at a time writes what gathered
  // meanwhile, so a busy terminal costs a pass per batch, not a job per chunk.
  // Output that comes while the engine stops, once the pool takes no more
  // work, is written here: a queued chunk with no pass to write it would be
  // missing from the log.
  void write(const Uuid& session_id, const OutputChunk& chunk) override {
    auto service = service_.lock();
    if (!service) return;
    const bool unlocked = service->ports_.environment->store_is_open();
    std::shared_ptr<SessionLogRegistry> logs = service->logs_;
    if (!logs->queue_output(session_id, chunk, unlocked)) return;
    service->blocking_->post_or_run_here([logs = std::move(logs), weak = service_] {
      const auto failures = logs->write_queued();
      if (failures.empty()) return;
      if (auto again = weak.lock()) again->report_failed_logs(failures);
    });
  }

  // Closing the file writes its last line: on the pool too, after the
  // chunks queued before it (here, as above, once the pool takes no more).
  void session_removed(const Uuid& session_id) override {
    auto service = service_.lock();
    if (!service) return;
    service->blocking_->post_or_run_here([logs = service->logs_, session_id] { logs->stop(session_id); });
  }

 private:
  std::weak_ptr<const TerminalService> service_;
};

void TerminalService::install_log_hook() { sessions_->set_log_hook(std::make_shared<LogHook>(weak_from_this())); }

// A log whose file could not be written has ended (the registry logged
// which file and why); the session's record says so too, so the interface
// stops showing it as logged. A log started again meanwhile keeps its flag.
void TerminalService::report_failed_logs(const std::vector<SessionLogFailure>& failures) const {
  for (const SessionLogFailure& failure : failures) {
    if (logs_->is_logging(failure.session_id)) continue;
    (void)sessions_->set_logging(failure.session_id, false, std::nullopt);  // a session that left needs no flag
  }
}

std::uint64_t session_log_max_bytes(std::uint32_t max_file_mb) {
  if (max_file_mb == 0) return kMiB;
  if (max_file_mb > 1024) return 1024 * kMiB;
  return max_file_mb * kMiB;
}

TerminalService::Result<SessionInfo> TerminalService::start_log(Store& store, const SessionInfo& info) const {
  if (!info.host_id) return tl::unexpected(CoreError::invalid_input("Only sessions to saved hosts can be logged."));
  auto host = get_host(store, *info.host_id);
  if (!host) return tl::unexpected(std::move(host.error()));
  auto settings = load_session_log_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));

  const std::filesystem::path folder = effective_session_log_folder(ports_.data_dir, *settings);
  SessionLogOptions options{folder, host->name, log_title(*host, info.username),
                            session_log_max_bytes(settings->max_file_mb), settings->keep_raw};
  auto path = logs_->start(info.id, options);
  if (!path) {
    return tl::unexpected(CoreError::invalid_input(
        fmt::format("the session log could not be created in {}: {}", folder.string(), path.error().message())));
  }
  const std::string path_text = path->string();
  auto updated = sessions_->set_logging(info.id, true, path_text);
  if (!updated) {
    // The session left while its log opened; its removal may already have
    // passed the hook, so nobody else would ever close this writer.
    logs_->stop(info.id);
    return tl::unexpected(std::move(updated.error()));
  }
  ports_.activity->log_activity(log_start_entry(info, *host, path_text, settings->keep_raw));
  return updated;
}

SessionInfo TerminalService::auto_start_log(Store& store, SessionInfo info) const {
  if (!info.host_id) return info;
  auto state = session_logging_for(store, NodeRef::host(*info.host_id));
  if (!state || !state->effective) return info;
  auto started = start_log(store, info);
  if (started) return std::move(*started);
  kSessionLogServiceLog.warn(fmt::format("session log for {}: {}", info.title, started.error().message()));
  return info;
}

void TerminalService::stop_logs_switched_off(Store& store) const {
  for (const Uuid& id : logs_->logging_sessions()) {
    auto host_id = sessions_->log_target(id);
    if (!host_id || !*host_id) continue;
    auto state = session_logging_for(store, NodeRef::host(**host_id));
    if (state && state->effective) continue;
    logs_->stop(id);
    (void)sessions_->set_logging(id, false, std::nullopt);  // a session that just left needs no flag
  }
}

void TerminalService::sweep_logs(Store& store) const {
  auto settings = load_session_log_settings(store);
  if (!settings) return;
  const std::filesystem::path folder = effective_session_log_folder(ports_.data_dir, *settings);
  const auto open = logs_->open_paths();
  const std::uint64_t removed =
      prune_session_logs(folder, settings->retention_days, ports_.clock->system_now(), open);
  if (removed > 0) {
    kSessionLogServiceLog.info(fmt::format("session logs: removed {} old files from {}", removed, folder.string()));
  }

  auto tree = load_tree(store);
  if (!tree) return;
  std::unordered_set<Uuid> host_ids;
  std::unordered_set<Uuid> group_ids;
  for (const Host& host : tree->hosts) host_ids.insert(host.id);
  for (const Group& group : tree->groups) group_ids.insert(group.id);
  if (auto pruned = prune_session_logging(store, host_ids, group_ids); !pruned) {
    kSessionLogServiceLog.warn("session logging switches: " + pruned.error().message());
  }
}

}  // namespace qor
