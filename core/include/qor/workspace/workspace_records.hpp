#pragma once

// The records of saved window layouts: a workspace is a named list of
// windows; a window holds tabs; a terminal tab holds a binary tree of
// panes and perhaps a files side panel. The interface reports them, the
// store keeps them, reopening rebuilds them. Every record declares its
// JSON form once; the pane tree, which nests, keeps its children in a
// box with a hand-written codec that hands each child back to the tree's
// own reader.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/session/session_info.hpp"

namespace qor {

enum class SplitDirection { Horizontal, Vertical };
constexpr auto json_enum_names(SplitDirection) { return std::array<std::string_view, 2>{"horizontal", "vertical"}; }

struct WorkspacePane;

// One owned child pane, copied whole with its parent.
class PaneBox {
 public:
  PaneBox();
  PaneBox(WorkspacePane pane);
  PaneBox(const PaneBox& other);
  PaneBox(PaneBox&& other) noexcept;
  PaneBox& operator=(const PaneBox& other);
  PaneBox& operator=(PaneBox&& other) noexcept;
  ~PaneBox();

  WorkspacePane& operator*() const noexcept { return *pane_; }
  WorkspacePane* operator->() const noexcept { return pane_.get(); }

 private:
  std::unique_ptr<WorkspacePane> pane_;
};

struct PaneLeaf {
  std::optional<SessionTarget> target;
  std::string title;
  std::optional<Uuid> session_id;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspacePane", "leaf", json::field("target", &PaneLeaf::target, json::defaulted),
                            json::field("title", &PaneLeaf::title, json::defaulted),
                            json::field("sessionId", &PaneLeaf::session_id, json::defaulted));
  }
};

struct PaneSplit {
  SplitDirection dir;
  double ratio;
  PaneBox a;
  PaneBox b;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspacePane", "split", json::field("dir", &PaneSplit::dir),
                            json::field("ratio", &PaneSplit::ratio), json::field("a", &PaneSplit::a),
                            json::field("b", &PaneSplit::b));
  }
};

struct WorkspacePane {
  std::variant<PaneLeaf, PaneSplit> node;
  static constexpr auto json_fields() { return json::tagged("WorkspacePane", "kind", &WorkspacePane::node); }
};

struct WorkspaceFilesPane {
  std::optional<SessionTarget> target;
  std::optional<std::string> path;
  bool show_hidden = false;
  bool choose = false;
  static constexpr auto json_fields() {
    using P = WorkspaceFilesPane;
    return json::record("WorkspaceFilesPane", json::field("target", &P::target, json::defaulted),
                        json::field("path", &P::path, json::defaulted),
                        json::field("showHidden", &P::show_hidden, json::defaulted),
                        json::field("choose", &P::choose, json::defaulted));
  }
};

struct WorkspaceSidePanel {
  bool open = false;
  bool follow = false;
  std::uint32_t width = 0;
  WorkspaceFilesPane pane;
  static constexpr auto json_fields() {
    using P = WorkspaceSidePanel;
    return json::record("WorkspaceSidePanel", json::field("open", &P::open), json::field("follow", &P::follow),
                        json::field("width", &P::width), json::field("pane", &P::pane));
  }
};

// The tabs, in the order that gives each kind its number.
struct TerminalTab {
  std::string title;
  WorkspacePane layout;
  std::optional<std::uint32_t> focus;
  std::optional<WorkspaceSidePanel> side_panel;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "terminal", json::field("title", &TerminalTab::title),
                            json::field("layout", &TerminalTab::layout), json::field("focus", &TerminalTab::focus, json::defaulted),
                            json::field("sidePanel", &TerminalTab::side_panel, json::defaulted));
  }
};
struct FilesTab {
  std::string title;
  std::vector<WorkspaceFilesPane> panes;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "files", json::field("title", &FilesTab::title),
                            json::field("panes", &FilesTab::panes));
  }
};
struct DashboardTab {
  std::string title;
  Uuid dashboard_id;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "dashboard", json::field("title", &DashboardTab::title),
                            json::field("dashboardId", &DashboardTab::dashboard_id));
  }
};
// The views the program has once each: only their title is kept.
struct SyncTab {
  std::string title;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "sync", json::field("title", &SyncTab::title));
  }
};
struct ActivityTab {
  std::string title;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "activity", json::field("title", &ActivityTab::title));
  }
};
struct FleetTab {
  std::string title;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "fleet", json::field("title", &FleetTab::title));
  }
};
struct UpdatesTab {
  std::string title;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "updates", json::field("title", &UpdatesTab::title));
  }
};
// A tab that could not be reopened: why, and what trying again opens.
struct PlaceholderTab {
  std::string title;
  std::string reason;
  std::optional<SessionTarget> target;
  std::optional<Uuid> dashboard_id;
  static constexpr auto json_fields() {
    return json::variant_of("WorkspaceTab", "placeholder", json::field("title", &PlaceholderTab::title),
                            json::field("reason", &PlaceholderTab::reason),
                            json::field("target", &PlaceholderTab::target, json::defaulted),
                            json::field("dashboardId", &PlaceholderTab::dashboard_id, json::defaulted));
  }
};

struct WorkspaceTab {
  std::variant<TerminalTab, FilesTab, DashboardTab, SyncTab, ActivityTab, FleetTab, UpdatesTab, PlaceholderTab> kind;
  static constexpr auto json_fields() { return json::tagged("WorkspaceTab", "kind", &WorkspaceTab::kind); }
};

struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
  static constexpr auto json_fields() {
    using B = WindowBounds;
    return json::record("WindowBounds", json::field("x", &B::x), json::field("y", &B::y),
                        json::field("width", &B::width), json::field("height", &B::height),
                        json::field("maximized", &B::maximized, json::defaulted));
  }
};

struct WorkspaceWindow {
  bool main = false;
  std::optional<WindowBounds> bounds;
  std::vector<WorkspaceTab> tabs;
  std::optional<std::uint32_t> active;
  static constexpr auto json_fields() {
    using W = WorkspaceWindow;
    return json::record("WorkspaceWindow", json::field("main", &W::main), json::field("bounds", &W::bounds, json::defaulted),
                        json::field("tabs", &W::tabs), json::field("active", &W::active, json::defaulted));
  }
};

struct WindowBoundsReport {
  std::string window;
  WindowBounds bounds;
  static constexpr auto json_fields() {
    return json::record("WindowBoundsReport", json::field("window", &WindowBoundsReport::window),
                        json::field("bounds", &WindowBoundsReport::bounds));
  }
};

struct Workspace {
  Uuid id;
  std::string name;
  bool automatic = false;
  std::vector<WorkspaceWindow> windows;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  static constexpr auto json_fields() {
    using W = Workspace;
    return json::record("Workspace", json::field("id", &W::id), json::field("name", &W::name),
                        json::field("automatic", &W::automatic, json::defaulted), json::field("windows", &W::windows),
                        json::field("createdAt", &W::created_at), json::field("updatedAt", &W::updated_at));
  }
};

struct WorkspaceSettings {
  bool reopen_at_launch = false;
  bool save_on_quit = false;
  std::optional<Uuid> last_id;
  friend bool operator==(const WorkspaceSettings&, const WorkspaceSettings&) = default;
  static constexpr auto json_fields() {
    using S = WorkspaceSettings;
    return json::record("WorkspaceSettings", json::field("reopenAtLaunch", &S::reopen_at_launch, json::defaulted),
                        json::field("saveOnQuit", &S::save_on_quit, json::defaulted),
                        json::field("lastId", &S::last_id, json::defaulted));
  }
};

// A stored workspace brought back: its windows rebuilt, the sessions opened
// for its panes, and what could not be reopened, in words.
struct OpenedWorkspace {
  Workspace workspace;
  std::vector<SessionInfo> sessions;
  std::vector<std::string> notices;
  static constexpr auto json_fields() {
    using O = OpenedWorkspace;
    return json::record("OpenedWorkspace", json::field("workspace", &O::workspace),
                        json::field("sessions", &O::sessions), json::field("notices", &O::notices));
  }
};

}  // namespace qor

namespace qor::json {

template <>
struct Codec<PaneBox> {
  static Status read(PaneBox& out, const Value& in, Route route);
  static Status read(PaneBox& out, TextReader& in);
  static void write(Writer& out, const PaneBox& value);
};

extern template struct Codec<SplitDirection>;
extern template struct Codec<WorkspacePane>;
extern template struct Codec<WorkspaceFilesPane>;
extern template struct Codec<WorkspaceSidePanel>;
extern template struct Codec<WorkspaceTab>;
extern template struct Codec<WindowBounds>;
extern template struct Codec<WorkspaceWindow>;
extern template struct Codec<WindowBoundsReport>;
extern template struct Codec<Workspace>;
extern template struct Codec<WorkspaceSettings>;
extern template struct Codec<OpenedWorkspace>;
extern template struct Codec<std::vector<WorkspaceWindow>>;
extern template struct Codec<std::vector<WindowBoundsReport>>;
extern template struct Codec<std::vector<Workspace>>;
extern template struct Codec<std::optional<OpenedWorkspace>>;

}  // namespace qor::json
