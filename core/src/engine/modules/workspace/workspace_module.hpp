#pragma once

// Workspaces as a module: the latest layout each interface window reported
// (kept in memory, also while the vault is locked), and the two once-per-run
// switches of the save at quit and the reopening at launch.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/module/module.hpp"
#include "qor/workspace/workspace_quit.hpp"
#include "qor/workspace/workspace_records.hpp"
#include "qor/workspace/workspace_restore.hpp"

namespace qor {

class WorkspaceModule final : public Module, public LayoutAtQuit {
 public:
  explicit WorkspaceModule(std::shared_ptr<ModuleContext> context);

  // What reopening a workspace works with.
  const WorkspaceRestorePorts& restore_ports() const noexcept { return restore_ports_; }

  // Keeps, replaces (null: forgets) the report of one window.
  tl::expected<void, CoreError> report(const std::string& label, std::optional<WorkspaceWindow> layout);
  // The reports as they are now; the lock is held only for the copy.
  std::map<std::string, WorkspaceWindow> reports() const;
  // The reported windows, ordered, trimmed, with live sessions' targets
  // and the measured bounds.
  std::vector<WorkspaceWindow> capture(const std::vector<WindowBoundsReport>& bounds) const;

  tl::expected<std::optional<Workspace>, CoreError> save_layout_at_quit(
      const std::vector<WindowBoundsReport>& bounds) override;

  // True the first time only.
  bool take_launch() noexcept { return !launch_taken_.exchange(true); }

 private:
  const WorkspaceRestorePorts restore_ports_;
  mutable std::mutex reports_mutex_;
  std::map<std::string, WorkspaceWindow> reports_;
  std::atomic<bool> quit_saved_{false};
  std::atomic<bool> launch_taken_{false};
};

std::int64_t workspace_now_ms();

}  // namespace qor
