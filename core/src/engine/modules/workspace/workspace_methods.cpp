// The workspace requests: layout reports (memory only, also while locked),
// the library of stored workspaces and its settings, and reopening.

#include <algorithm>
#include <utility>

#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/module/module_context.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
#include "qor/workspace/workspace_layout.hpp"
#include "qor/workspace/workspace_requests.hpp"
#include "qor/workspace/workspace_rows.hpp"
#include "qor/session/terminal_sessions.hpp"
#include "engine/modules/workspace/workspace_module.hpp"

namespace qor {
namespace methods {
namespace {

constexpr std::uint32_t kMinCols = 20, kMinRows = 5, kMaxTerminalSide = 1000;

void log_workspace_activity(const WorkspaceModule& module, ActivityKind kind, std::string summary,
                            json::Value::Object detail) {
  ActivityInput input(kind, std::move(summary));
  input.detail = json::Value(std::move(detail));
  module.context().log_activity(std::move(input));
}

Reply report_window_layout(WorkspaceModule& module, api::ReportWindowLayout& fields) {
  if (auto ok = module.report(fields.window, std::move(fields.layout)); !ok) return tl::unexpected(ok.error());
  return api::Response::unit();
}

Reply save_workspace_request(WorkspaceModule& module, Store& store, api::SaveWorkspace& fields) {
  auto windows = module.capture(fields.bounds);
  const std::int64_t now = workspace_now_ms();
  Workspace workspace;
  const bool update = fields.id.has_value();
  if (update) {
    auto stored = get_workspace(store, *fields.id);
    if (!stored) return tl::unexpected(std::move(stored.error()));
    workspace = std::move(*stored);
    if (fields.name && !trim_white_space(*fields.name).empty()) workspace.name = *fields.name;
  } else {
    auto name = normalize_workspace_name(fields.name.value_or(""));
    if (!name) return tl::unexpected(std::move(name.error()));
    workspace.id = Uuid::v4();
    workspace.name = std::move(*name);
    workspace.created_at = now;
  }
  workspace.windows = std::move(windows);
  workspace.updated_at = now;
  auto saved = save_workspace(store, std::move(workspace));
  if (!saved) return tl::unexpected(std::move(saved.error()));
  if (auto last = remember_last_workspace(store, saved->id); !last) return tl::unexpected(std::move(last.error()));
  module.context().publish(Event(EventKind::WorkspacesChanged));
  json::Value::Object detail;
  detail.push_back({"workspaceId", json::Value(saved->id.to_string())});
  detail.push_back({"updated", json::Value(update)});
  log_workspace_activity(module, ActivityKind::WorkspaceSaved,
                         "Saved workspace " + saved->name + " (" + workspace_summary_text(saved->windows) + ")",
                         std::move(detail));
  return api::Response::of(api::ResponseKind::Workspace, *saved);
}

Reply list_workspaces_request(WorkspaceModule&, Store& store) {
  auto workspaces = list_workspaces(store);
  if (!workspaces) return tl::unexpected(std::move(workspaces.error()));
  return api::Response::of(api::ResponseKind::Workspaces, *workspaces);
}

Reply rename_workspace_request(WorkspaceModule& module, Store& store, api::RenameWorkspace& fields) {
  auto renamed = rename_workspace(store, fields.id, fields.name, workspace_now_ms());
  if (!renamed) return tl::unexpected(std::move(renamed.error()));
  module.context().publish(Event(EventKind::WorkspacesChanged));
  return api::Response::of(api::ResponseKind::Workspace, *renamed);
}

Reply delete_workspace_request(WorkspaceModule& module, Store& store, api::DeleteWorkspace& fields) {
  auto deleted = delete_workspace(store, fields.id);
  if (!deleted) return tl::unexpected(std::move(deleted.error()));
  auto settings = load_workspace_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  if (settings->last_id == fields.id) {
    settings->last_id.reset();
    if (auto ok = save_workspace_settings(store, *settings); !ok) return tl::unexpected(std::move(ok.error()));
  }
  module.context().publish(Event(EventKind::WorkspacesChanged));
  json::Value::Object detail;
  detail.push_back({"workspaceId", json::Value(deleted->id.to_string())});
  log_workspace_activity(module, ActivityKind::WorkspaceDeleted, "Deleted workspace " + deleted->name,
                         std::move(detail));
  return api::Response::unit();
}

Reply get_workspace_settings_request(WorkspaceModule&, Store& store) {
  auto settings = load_workspace_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  return api::Response::of(api::ResponseKind::WorkspaceSettings, *settings);
}

Reply set_workspace_settings_request(WorkspaceModule& module, Store& store, api::SetWorkspaceSettings& fields) {
  auto stored = load_workspace_settings(store);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  WorkspaceSettings next{fields.settings.reopen_at_launch, fields.settings.save_on_quit, stored->last_id};
  if (auto ok = save_workspace_settings(store, next); !ok) return tl::unexpected(std::move(ok.error()));
  module.context().publish(Event(EventKind::WorkspacesChanged));
  return api::Response::of(api::ResponseKind::WorkspaceSettings, next);
}

// --- Reopening ----------------------------------------------------------------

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

tl::expected<OpenedWorkspace, CoreError> restore_workspace_sessions(WorkspaceModule& module, Store& store,
                                                                   Workspace workspace, std::uint32_t cols,
                                                                   std::uint32_t rows, bool at_launch) {
  cols = std::clamp(cols, kMinCols, kMaxTerminalSide);
  rows = std::clamp(rows, kMinRows, kMaxTerminalSide);
  auto dashboards = list_dashboards(store);
  if (!dashboards) return tl::unexpected(std::move(dashboards.error()));
  TerminalSessions& terminals = module.context().service<TerminalSessions>();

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
  log_workspace_activity(module, ActivityKind::WorkspaceOpened, std::move(summary), std::move(detail));

  workspace.windows = std::move(restored.windows);
  return OpenedWorkspace{std::move(workspace), std::move(restored.sessions), std::move(restored.notices)};
}

Reply open_workspace_request(WorkspaceModule& module, Store& store, api::OpenWorkspace& fields) {
  auto workspace = get_workspace(store, fields.id);
  if (!workspace) return tl::unexpected(std::move(workspace.error()));
  auto opened = restore_workspace_sessions(module, store, std::move(*workspace), fields.cols, fields.rows, false);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  return api::Response::of(api::ResponseKind::OpenedWorkspace, *opened);
}

Reply take_launch_workspace_request(WorkspaceModule& module, Store& store, api::TakeLaunchWorkspace& fields) {
  const auto nothing = [] {
    return api::Response::of(api::ResponseKind::LaunchWorkspace, std::optional<OpenedWorkspace>());
  };
  if (!module.take_launch()) return nothing();
  auto settings = load_workspace_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  if (!settings->reopen_at_launch || !settings->last_id) return nothing();
  auto workspace = get_workspace(store, *settings->last_id);
  if (!workspace) return nothing();
  auto opened = restore_workspace_sessions(module, store, std::move(*workspace), fields.cols, fields.rows, true);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  return api::Response::of(api::ResponseKind::LaunchWorkspace, std::optional<OpenedWorkspace>(std::move(*opened)));
}

}  // namespace

void add_workspace_methods(MethodRegistry& r) {
  r.add_inline<api::ReportWindowLayout, &report_window_layout>();
  r.add<&list_workspaces_request>(api::Method::ListWorkspaces, kOpenStore);
  r.add<api::SaveWorkspace, &save_workspace_request>(kOpenStore);
  r.add<api::RenameWorkspace, &rename_workspace_request>(kOpenStore);
  r.add<api::DeleteWorkspace, &delete_workspace_request>(kOpenStore);
  r.add<api::OpenWorkspace, &open_workspace_request>(kOpenStore);
  r.add<api::TakeLaunchWorkspace, &take_launch_workspace_request>(kOpenStore);
  r.add<&get_workspace_settings_request>(api::Method::GetWorkspaceSettings, kOpenStore);
  r.add<api::SetWorkspaceSettings, &set_workspace_settings_request>(kOpenStore);
}

}  // namespace methods
}  // namespace qor
