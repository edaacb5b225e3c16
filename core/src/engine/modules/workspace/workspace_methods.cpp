// The workspace requests: layout reports (memory only, also while locked),
// the library of stored workspaces and its settings, and reopening.

#include <utility>

#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/events.hpp"
#include "qor/module/module_context.hpp"
#include "qor/store/store.hpp"
#include "qor/workspace/workspace_layout.hpp"
#include "qor/workspace/workspace_requests.hpp"
#include "qor/workspace/workspace_restore.hpp"
#include "qor/workspace/workspace_rows.hpp"
#include "engine/modules/workspace/workspace_module.hpp"

namespace qor {
namespace methods {
namespace {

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

Reply open_workspace_request(WorkspaceModule& module, Store& store, api::OpenWorkspace& fields) {
  auto workspace = get_workspace(store, fields.id);
  if (!workspace) return tl::unexpected(std::move(workspace.error()));
  auto opened = restore_workspace(module.restore_ports(), store, std::move(*workspace), fields.cols, fields.rows, false);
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
  auto opened = restore_workspace(module.restore_ports(), store, std::move(*workspace), fields.cols, fields.rows, true);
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
