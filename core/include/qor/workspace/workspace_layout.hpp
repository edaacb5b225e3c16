#pragma once

// What the engine does with window layouts, apart from the store: the
// pane-tree rewrite both capture and reopening run leaf by leaf, the
// capture of the reported windows into a workspace's window list, and the
// rebuilding of a stored list with fresh sessions and placeholder tabs.
// Everything the rebuilding needs of the engine comes through
// RestoreEnvironment, so the rules run in tests without sessions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor {

inline constexpr std::size_t kMaxReportedWindows = 40;
inline constexpr std::size_t kMaxReportedWindowBytes = 524288;
inline constexpr std::size_t kMaxCapturedWindows = 20;
inline constexpr std::size_t kMaxCapturedTabs = 200;
inline constexpr std::size_t kMaxTitleChars = 300;
inline constexpr std::size_t kMaxTargetLeaves = 32;
inline constexpr std::size_t kMaxPaneDepth = 16;
inline constexpr std::size_t kMaxWorkspaces = 200;
inline constexpr std::string_view kLastSessionName = "Last session";

// Trimmed of white space at both ends, 1 to 100 code points; else the
// invalid-input error the user sees.
tl::expected<std::string, CoreError> normalize_workspace_name(std::string_view name);

// A label is 1 to 64 ASCII letters, digits, '-' and '_'.
bool is_valid_window_label(std::string_view label);

// The leaves of a tree, depth first, `a` before `b`.
std::vector<const PaneLeaf*> pane_leaves(const WorkspacePane& pane);

// Rewrites a tree leaf by leaf (in leaf order); splits below 16 levels
// become their first leaf, a split that loses one side gives way to the
// other, rebuilt splits get a finite ratio within [0.02, 0.98].
using LeafRewrite = std::function<std::optional<WorkspacePane>(PaneLeaf leaf)>;
std::optional<WorkspacePane> rewrite_pane_tree(WorkspacePane tree, std::size_t depth, const LeafRewrite& rewrite);

// "2 windows, 1 tab".
std::string workspace_summary_text(const std::vector<WorkspaceWindow>& windows);

// What the capture needs of a live session: its current target and title.
struct LiveSession {
  SessionTarget target;
  std::string title;
};
using SessionLookup = std::function<std::optional<LiveSession>(const Uuid& session_id)>;

// The reported windows (label to layout) turned into a workspace's windows:
// ordered by label, trimmed to the limits, placeholders turned back into
// what they stood for, live sessions' targets taken, bounds joined by label,
// the main window first.
std::vector<WorkspaceWindow> workspace_from_windows(const std::map<std::string, WorkspaceWindow>& reports,
                                                    const std::vector<WindowBoundsReport>& bounds,
                                                    const SessionLookup& lookup);

// How reopening reaches the engine: each returns the failure's reason in
// words.
struct RestoreEnvironment {
  std::function<tl::expected<SessionInfo, std::string>(const SessionTarget&)> open_session;
  std::function<tl::expected<void, std::string>(const SessionTarget&)> check_target;
  std::function<tl::expected<void, std::string>(const Uuid& dashboard_id)> check_dashboard;
};

struct RestoredWindows {
  std::vector<WorkspaceWindow> windows;
  std::vector<SessionInfo> sessions;
  std::vector<std::string> notices;
};

RestoredWindows restore_windows(const std::vector<WorkspaceWindow>& windows, const RestoreEnvironment& env);

// A placeholder for what could not be reopened; "Session" for no title.
WorkspaceTab restored_tab_entry(std::string_view title, const SessionTarget& target, std::string reason);

// The sentence a placeholder shows for a target that failed; `host_missing`
// when the target names a saved host that can no longer be read.
std::string failure_reason(bool host_missing, const CoreError& error);

std::size_t placeholder_count(const std::vector<WorkspaceWindow>& windows);

}  // namespace qor
