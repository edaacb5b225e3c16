// The workspace module: reported layouts in memory, and the save at quit
// that it offers the engine, which the desktop shell calls when the
// program closes.

#include "engine/modules/workspace/workspace_module.hpp"

#include <chrono>
#include <utility>

#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/events.hpp"
#include "qor/json/writer.hpp"
#include "qor/module/module_context.hpp"
#include "qor/store/store.hpp"
#include "qor/workspace/workspace_layout.hpp"
#include "qor/workspace/workspace_rows.hpp"
#include "qor/session/terminal_sessions.hpp"

namespace qor {

namespace methods {
void add_workspace_methods(MethodRegistry& r);
}  // namespace methods

std::int64_t workspace_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : ms;
}

WorkspaceModule::WorkspaceModule(std::shared_ptr<ModuleContext> context)
    : Module(context), restore_ports_{context, context->service_handle<TerminalSessions>()} {}

tl::expected<void, CoreError> WorkspaceModule::report(const std::string& label,
                                                      std::optional<WorkspaceWindow> layout) {
  if (!is_valid_window_label(label)) return tl::unexpected(CoreError::invalid_input("invalid window label"));
  std::lock_guard lock(reports_mutex_);
  if (!layout) {
    reports_.erase(label);
    return {};
  }
  if (json::to_json(*layout).size() > kMaxReportedWindowBytes) {
    return tl::unexpected(CoreError::invalid_input("the window layout is too large"));
  }
  if (!reports_.contains(label) && reports_.size() >= kMaxReportedWindows) {
    return tl::unexpected(CoreError::invalid_input("too many windows"));
  }
  layout->main = label == "main";
  reports_[label] = std::move(*layout);
  return {};
}

std::map<std::string, WorkspaceWindow> WorkspaceModule::reports() const {
  std::lock_guard lock(reports_mutex_);
  return reports_;
}

std::vector<WorkspaceWindow> WorkspaceModule::capture(const std::vector<WindowBoundsReport>& bounds) const {
  const auto copied = reports();
  const TerminalSessions& terminals = *restore_ports_.terminals;
  auto lookup = [&terminals](const Uuid& id) -> std::optional<LiveSession> {
    auto info = terminals.session_info(id);
    if (!info) return std::nullopt;
    return LiveSession{info->target, info->title};
  };
  return workspace_from_windows(copied, bounds, lookup);
}

tl::expected<std::optional<Workspace>, CoreError> WorkspaceModule::save_layout_at_quit(
    const std::vector<WindowBoundsReport>& bounds) {
  auto store = context().store();
  if (!store) return std::optional<Workspace>();
  auto settings = load_workspace_settings(**store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  if (!settings->save_on_quit) return std::optional<Workspace>();
  if (quit_saved_.exchange(true)) return std::optional<Workspace>();

  auto windows = capture(bounds);
  const std::int64_t now = workspace_now_ms();
  auto existing = automatic_workspace(**store);
  if (!existing) return tl::unexpected(std::move(existing.error()));
  Workspace workspace;
  if (*existing) {
    workspace = std::move(**existing);
  } else {
    workspace.id = Uuid::v4();
    workspace.automatic = true;
    workspace.created_at = now;
  }
  workspace.name = std::string(kLastSessionName);
  workspace.windows = std::move(windows);
  workspace.updated_at = now;
  auto saved = save_workspace(**store, std::move(workspace));
  if (!saved) return tl::unexpected(std::move(saved.error()));
  if (auto last = remember_last_workspace(**store, saved->id); !last) return tl::unexpected(std::move(last.error()));

  context().publish(Event(EventKind::WorkspacesChanged));
  ActivityInput input(ActivityKind::WorkspaceSaved, "Remembered the layout at quit as " + saved->name + " (" +
                                                        workspace_summary_text(saved->windows) + ")");
  json::Value::Object detail;
  detail.push_back({"workspaceId", json::Value(saved->id.to_string())});
  detail.push_back({"automatic", json::Value(true)});
  input.detail = json::Value(std::move(detail));
  context().log_activity(std::move(input));
  return std::optional<Workspace>(std::move(*saved));
}

std::shared_ptr<Module> make_workspace_module(std::shared_ptr<ModuleContext> context) {
  context->need<TerminalSessions>();
  auto module = std::make_shared<WorkspaceModule>(context);
  context->provide<LayoutAtQuit>(module);
  return module;
}

void add_workspace_module_methods(methods::MethodRegistry& r) { methods::add_workspace_methods(r); }

}  // namespace qor
