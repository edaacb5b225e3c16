#pragma once

// Reopening a stored workspace, on request or at launch.

#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/module/ports.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor {

class Store;
class TerminalSessions;

struct WorkspaceRestorePorts {
  std::shared_ptr<const ActivityPort> activity;
  std::shared_ptr<TerminalSessions> terminals;
};

// Opens the workspace's sessions anew at the given terminal size (held to
// 20..1000 columns and 5..1000 rows); a tab whose host, account,
// credential or dashboard is gone, or whose session does not open, becomes
// a placeholder saying why. Remembers the workspace as the last one and
// records the opening. Reads the store and opens sessions: blocking work.
tl::expected<OpenedWorkspace, CoreError> restore_workspace(const WorkspaceRestorePorts& ports, Store& store,
                                                           Workspace workspace, std::uint32_t cols, std::uint32_t rows,
                                                           bool at_launch);

}  // namespace qor
