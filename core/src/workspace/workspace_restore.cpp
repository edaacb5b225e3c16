// Reopening a stored workspace: its sessions opened anew, each tab that
// cannot open kept as a placeholder that says why.

#include "qor/workspace/workspace_restore.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "qor/activity/activity_input.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/terminal_sessions.hpp"
#include "qor/store/store.hpp"
#include "qor/workspace/workspace_layout.hpp"
#include "qor/workspace/workspace_rows.hpp"

namespace qor {
namespace {

constexpr std::uint32_t kMinCols = 20, kMinRows = 5, kMaxTerminalSide = 1000;

bool host_missing(Store& store, const SessionTarget& target) {
  const auto* host = std::get_if<SessionTarget::Host>(&target.kind);
  return host && !get_host(store, host->host_id);
}

tl::expected<void, CoreError> check_session_target(Store& store, const SessionTarget& target) {
  if (const auto* host = std::get_if<SessionTarget::Host>(&target.kind)) {
    auto resolved = resolve_jump_chain(store, host->host_id, host->account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    return {};
  }
  const auto& quick = std::get<SessionTarget::Quick>(target.kind);
  if (quick.credential_id) {
    if (auto credential = get_credential(store, *quick.credential_id); !credential) {
      return tl::unexpected(std::move(credential.error()));
    }
  }
  return {};
}

}  // namespace

tl::expected<OpenedWorkspace, CoreError> restore_workspace(const WorkspaceRestorePorts& ports, Store& store,
                                                           Workspace workspace, std::uint32_t cols, std::uint32_t rows,
                                                           bool at_launch) {
  cols = std::clamp(cols, kMinCols, kMaxTerminalSide);
  rows = std::clamp(rows, kMinRows, kMaxTerminalSide);
  auto dashboards = list_dashboards(store);
  if (!dashboards) return tl::unexpected(std::move(dashboards.error()));
  TerminalSessions& terminals = *ports.terminals;

  RestoreEnvironment env;
  env.open_session = [&](const SessionTarget& target) -> tl::expected<SessionInfo, std::string> {
    auto opened = terminals.open(target, cols, rows);
    if (!opened) return tl::unexpected(failure_reason(host_missing(store, target), opened.error()));
    return std::move(*opened);
  };
  env.check_target = [&](const SessionTarget& target) -> tl::expected<void, std::string> {
    auto resolved = check_session_target(store, target);
    if (!resolved) return tl::unexpected(failure_reason(host_missing(store, target), resolved.error()));
    return {};
  };
  env.check_dashboard = [&](const Uuid& id) -> tl::expected<void, std::string> {
    const bool found =
        std::any_of(dashboards->begin(), dashboards->end(), [&](const Dashboard& d) { return d.id == id; });
    if (!found) return tl::unexpected(std::string("This dashboard was deleted."));
    return {};
  };
  RestoredWindows restored = restore_windows(workspace.windows, env);
  const std::size_t placeholders = placeholder_count(restored.windows);
  if (auto last = remember_last_workspace(store, workspace.id); !last) return tl::unexpected(std::move(last.error()));

  const std::size_t sessions = restored.sessions.size();
  std::string summary = "Opened workspace " + workspace.name + (at_launch ? " at launch" : "") + " (" +
                        workspace_summary_text(restored.windows) + ", " + std::to_string(sessions) +
                        (sessions == 1 ? " session)" : " sessions)");
  if (placeholders > 0) {
    summary += "; " + std::to_string(placeholders) + (placeholders == 1 ? " tab" : " tabs") + " could not be opened";
  }
  json::Value::Object detail;
  detail.push_back({"workspaceId", json::Value(workspace.id.to_string())});
  detail.push_back({"sessions", json::Value(static_cast<std::uint64_t>(sessions))});
  detail.push_back({"placeholders", json::Value(static_cast<std::uint64_t>(placeholders))});
  detail.push_back({"atLaunch", json::Value(at_launch)});
  ActivityInput input(ActivityKind::WorkspaceOpened, std::move(summary));
  input.detail = json::Value(std::move(detail));
  ports.activity->log_activity(std::move(input));

  workspace.windows = std::move(restored.windows);
  return OpenedWorkspace{std::move(workspace), std::move(restored.sessions), std::move(restored.notices)};
}

}  // namespace qor
