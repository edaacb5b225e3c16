// The layout records on their three routes (stored text, parsed documents,
// requests), the pane-tree rewrite, the capture of reported windows and the
// rules of reopening, with the engine's side given as plain functions.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/workspace/workspace_layout.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor {
namespace {

enum class Path { Text, Document, Request };

// The record written again, or the reader's error text.
template <class T>
std::string through(Path path, std::string_view text) {
  json::Result<T> read = [&]() -> json::Result<T> {
    if (path == Path::Text) return json::from_text<T>(text);
    auto value = path == Path::Request ? json::parse_request(text) : json::parse_document(text);
    if (!value) return tl::unexpected(value.error());
    return path == Path::Request ? json::from_request<T>(*value) : json::from_document<T>(*value);
  }();
  if (!read) return "error: " + read.error().text();
  return json::to_json(*read);
}

struct Case {
  Path path;
  std::string_view input;
  std::string_view expected;  // the written record, or the start of "error: ..."
};

template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string got = through<T>(c.path, c.input);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.input;
  }
}

constexpr std::string_view kLeaf = R"({"kind":"leaf","target":null,"title":"","sessionId":null})";

TEST(WorkspacePaneJson, ReadsEveryFormTheInterfaceAndStoreUse) {
  check_cases<WorkspacePane>({
      {Path::Text, R"({"kind":"leaf"})", kLeaf},
      {Path::Text, R"({"title":"web","kind":"leaf","id":7})",
       R"({"kind":"leaf","target":null,"title":"web","sessionId":null})"},
      {Path::Request, R"({"kind":1,"dir":"vertical","ratio":1,"a":{"kind":"leaf"},"b":{"kind":0}})",
       R"({"kind":"split","dir":"vertical","ratio":1.0,"a":{"kind":"leaf","target":null,"title":"","sessionId":null},"b":)"},
      {Path::Document, R"({"kind":"split","dir":{"horizontal":{}},"ratio":0.5,"a":["leaf"],"b":{"kind":"leaf"}})",
       R"({"kind":"split","dir":"horizontal","ratio":0.5,)"},
      {Path::Document, R"(["split","horizontal",0.5,["leaf"],{"kind":"leaf"}])", R"({"kind":"split","dir":"horizontal")"},
      {Path::Document, R"(["split","horizontal",0.5,["leaf"]])",
       "error: invalid length 3, expected struct variant WorkspacePane::Split with 4 elements"},
      {Path::Document, R"({"kind":"split","dir":{"horizontal":1},"ratio":0.5,"a":["leaf"],"b":["leaf"]})",
       "error: invalid type"},
      {Path::Document, R"({"kind":"split","dir":{},"ratio":0.5,"a":["leaf"],"b":["leaf"]})", "error: invalid value"},
      {Path::Document, R"({"kind":"knot"})", "error: unknown variant `knot`, expected `leaf` or `split`"},
      {Path::Document, R"({"title":"x"})", "error: missing field `kind`"},
      {Path::Text, R"({"kind":"leaf","kind":"leaf"})", "error: duplicate field `kind`"},
      {Path::Document, "5", "error: invalid type: integer `5`, expected internally tagged enum WorkspacePane"},
  });
}

TEST(WorkspaceTabJson, KindsByNameEverywhereAndByNumberOnlyInRequests) {
  const std::string_view sync = R"({"kind":"sync","title":"S"})";
  check_cases<WorkspaceTab>({
      {Path::Text, R"({"title":"S","kind":"sync"})", sync},
      {Path::Request, R"({"kind":3,"title":"S"})", sync},
      {Path::Text, R"({"kind":3,"title":"S"})", "error: invalid type: integer `3`, expected variant identifier at line"},
      {Path::Request, R"({"kind":8,"title":"S"})", "error: invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {Path::Document, R"({"kind":"Terminal","title":"S"})",
       "error: unknown variant `Terminal`, expected one of `terminal`, `files`, `dashboard`, `sync`, `activity`, "
       "`fleet`, `updates`, `placeholder`"},
      {Path::Document, R"({"kind":"terminal","title":"T","layout":{"kind":"leaf"}})",
       R"({"kind":"terminal","title":"T","layout":{"kind":"leaf","target":null,"title":"","sessionId":null},"focus":null,"sidePanel":null})"},
      {Path::Document, R"(["dashboard","D","0E3F5A8C-1B2D-4E6F-8A9B-0C1D2E3F4A5B"])",
       R"({"kind":"dashboard","title":"D","dashboardId":"0e3f5a8c-1b2d-4e6f-8a9b-0c1d2e3f4a5b"})"},
      {Path::Document, R"(["terminal","T"])",
       "error: invalid length 1, expected struct variant WorkspaceTab::Terminal with 4 elements"},
      {Path::Document, R"({"kind":"placeholder","title":"P","reason":"gone"})",
       R"({"kind":"placeholder","title":"P","reason":"gone","target":null,"dashboardId":null})"},
      {Path::Document, R"({"kind":"placeholder","title":"P"})", "error: missing field `reason`"},
      {Path::Document, R"({"kind":"terminal","title":"T","layout":["leaf"],"focus":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {Path::Document, R"({"kind":"files","title":"F","panes":null})", "error: invalid type: null, expected a sequence"},
      {Path::Document, R"({"kind":"dashboard","title":"D","dashboardId":null})", "error: invalid type: null"},
  });
}

TEST(WorkspaceFilesJson, PanesDefaultEverythingPanelsRequireEverything) {
  check_cases<WorkspaceFilesPane>({
      {Path::Document, "{}", R"({"target":null,"path":null,"showHidden":false,"choose":false})"},
      {Path::Document, "[]", R"({"target":null,"path":null,"showHidden":false,"choose":false})"},
      {Path::Document, R"([null,"/srv"])", R"({"target":null,"path":"/srv","showHidden":false,"choose":false})"},
      {Path::Document, R"([null,null,false,false,1])", "error: invalid length 5, expected fewer elements in array"},
      {Path::Document, R"({"showHidden":null})", "error: invalid type: null, expected a boolean"},
      {Path::Text, R"({"path":null,"path":"/a"})", "error: duplicate field `path`"},
      {Path::Document, R"({"ShowHidden":true})", R"({"target":null,"path":null,"showHidden":false,"choose":false})"},
  });
  check_cases<WorkspaceSidePanel>({
      {Path::Document, "{}", "error: missing field `open`"},
      {Path::Document, R"({"open":true,"follow":false,"width":4294967295})", "error: missing field `pane`"},
      {Path::Document, R"({"open":true,"follow":false,"width":0,"pane":{}})",
       R"({"open":true,"follow":false,"width":0,"pane":{"target":null,"path":null,"showHidden":false,"choose":false}})"},
      {Path::Document, R"({"open":true,"follow":false,"width":4294967296,"pane":{}})", "error: invalid value"},
      {Path::Document, R"({"open":true,"follow":false,"width":420.0,"pane":{}})", "error: invalid type"},
      {Path::Document, R"([true,false,300])", "error: invalid length 3, expected struct WorkspaceSidePanel with 4 elements"},
  });
}

TEST(WorkspaceWindowJson, WindowsBoundsAndReportsOnEachPath) {
  check_cases<WindowBounds>({
      {Path::Document, R"({"x":-1920,"y":0,"width":1280,"height":720,"scale":2})",
       R"({"x":-1920,"y":0,"width":1280,"height":720,"maximized":false})"},
      {Path::Document, "[10,20,800,600]", R"({"x":10,"y":20,"width":800,"height":600,"maximized":false})"},
      {Path::Document, "[10,20,800]", "error: invalid length 3, expected struct WindowBounds with 5 elements"},
      {Path::Request, "[10,20,800,600,true,1]", "error: invalid length 6, expected 5 elements in sequence"},
      {Path::Document, "[10,20,800,600,true,1]", "error: invalid length 6, expected fewer elements in array"},
      {Path::Text, R"({"x":1,"x":2,"y":0,"width":1,"height":1})", "error: duplicate field `x` at line 1"},
      {Path::Document, R"({"x":2147483648,"y":0,"width":1,"height":1})", "error: invalid value"},
      {Path::Document, R"({"y":0,"width":1,"height":1})", "error: missing field `x`"},
  });
  check_cases<WorkspaceWindow>({
      {Path::Document, R"({"main":true,"tabs":[]})", R"({"main":true,"bounds":null,"tabs":[],"active":null})"},
      {Path::Document, "[false,null,[]]", R"({"main":false,"bounds":null,"tabs":[],"active":null})"},
      {Path::Document, "[false]", "error: invalid length 2, expected struct WorkspaceWindow with 4 elements"},
      {Path::Document, "[]", "error: invalid length 0, expected struct WorkspaceWindow with 4 elements"},
      {Path::Document, R"({"tabs":[]})", "error: missing field `main`"},
      {Path::Document, R"({"main":true,"tabs":[],"active":7})", R"({"main":true,"bounds":null,"tabs":[],"active":7})"},
  });
  check_cases<WindowBoundsReport>({
      {Path::Request, R"(["main",[0,0,800,600]])",
       R"({"window":"main","bounds":{"x":0,"y":0,"width":800,"height":600,"maximized":false}})"},
      {Path::Request, R"({"window":"main","bounds":null})", "error: invalid type: null, expected struct WindowBounds"},
      {Path::Request, R"({"bounds":[0,0,1,1]})", "error: missing field `window`"},
  });
}

TEST(WorkspaceSettingsJson, StoredTextThatDoesNotReadIsNotASetting) {
  check_cases<WorkspaceSettings>({
      {Path::Text, R"({"saveOnQuit":true,"color":"red"})", R"({"reopenAtLaunch":false,"saveOnQuit":true,"lastId":null})"},
      {Path::Text, "{}", R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":null})"},
      {Path::Text, "[true]", R"({"reopenAtLaunch":true,"saveOnQuit":false,"lastId":null})"},
      {Path::Text, "{", "error: "},
      {Path::Text, R"({"saveOnQuit":true,"saveOnQuit":false})", "error: duplicate field `saveOnQuit`"},
  });
  check_cases<Workspace>({
      {Path::Document,
       R"({"id":"0e3f5a8c-1b2d-4e6f-8a9b-0c1d2e3f4a5b","name":"W","windows":[],"createdAt":1,"updatedAt":2})",
       R"({"id":"0e3f5a8c-1b2d-4e6f-8a9b-0c1d2e3f4a5b","name":"W","automatic":false,"windows":[],"createdAt":1,"updatedAt":2})"},
      {Path::Document, R"({"id":"0e3f5a8c-1b2d-4e6f-8a9b-0c1d2e3f4a5b","name":"W","windows":[],"updatedAt":2})",
       "error: missing field `createdAt`"},
  });
}

TEST(WorkspaceName, TrimsAndCountsCodePoints) {
  EXPECT_EQ(normalize_workspace_name("  Deploy  ").value(), "Deploy");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u00e9";
  EXPECT_TRUE(normalize_workspace_name(hundred));
  for (const std::string& bad : {std::string("   "), std::string(""), hundred + "x"}) {
    auto refused = normalize_workspace_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "enter a workspace name (up to 100 characters)");
  }
}

TEST(WindowLabel, AsciiLettersDigitsDashAndUnderscoreUpTo64) {
  for (std::string_view good : {"main", "main-2", "Session_A", "session-w3"}) EXPECT_TRUE(is_valid_window_label(good));
  EXPECT_TRUE(is_valid_window_label(std::string(64, 'a')));
  for (std::string_view bad : {"", "a b", "caf\u00e9"}) EXPECT_FALSE(is_valid_window_label(bad)) << bad;
  EXPECT_FALSE(is_valid_window_label(std::string(65, 'a')));
}

// --- The pane tree ------------------------------------------------------------

WorkspacePane leaf(std::string title, std::optional<SessionTarget> target = std::nullopt) {
  return WorkspacePane{PaneLeaf{std::move(target), std::move(title), std::nullopt}};
}
WorkspacePane split(WorkspacePane a, WorkspacePane b, double ratio = 0.5) {
  return WorkspacePane{PaneSplit{SplitDirection::Horizontal, ratio, PaneBox(std::move(a)), PaneBox(std::move(b))}};
}
std::vector<std::string> titles(const WorkspacePane& pane) {
  std::vector<std::string> out;
  for (const PaneLeaf* l : pane_leaves(pane)) out.push_back(l->title);
  return out;
}
const LeafRewrite keep_all = [](PaneLeaf l) { return std::optional<WorkspacePane>(WorkspacePane{std::move(l)}); };

TEST(PaneTreeRewrite, ClampsRatiosCollapsesLostSidesAndCutsDeepTrees) {
  auto clamped = rewrite_pane_tree(split(split(leaf("a"), leaf("b"), 0.01), leaf("c"), 0.99), 0, keep_all);
  ASSERT_TRUE(clamped);
  const auto& top = std::get<PaneSplit>(clamped->node);
  EXPECT_EQ(top.ratio, 0.98);
  EXPECT_EQ(std::get<PaneSplit>(top.a->node).ratio, 0.02);
  auto nan = rewrite_pane_tree(split(leaf("a"), leaf("b"), std::nan("")), 0, keep_all);
  EXPECT_EQ(std::get<PaneSplit>(nan->node).ratio, 0.5);

  const LeafRewrite drop_b = [](PaneLeaf l) -> std::optional<WorkspacePane> {
    if (l.title == "b") return std::nullopt;
    return WorkspacePane{std::move(l)};
  };
  auto survivor = rewrite_pane_tree(split(split(leaf("a"), leaf("x"), 0.3), leaf("b")), 0, drop_b);
  ASSERT_TRUE(survivor);
  EXPECT_EQ(std::get<PaneSplit>(survivor->node).ratio, 0.3);  // the surviving split keeps its own ratio
  EXPECT_FALSE(rewrite_pane_tree(split(leaf("b"), leaf("b")), 0, drop_b));

  // 20 nested splits: depths 0..15 stay, the split at depth 16 becomes its
  // first leaf, and the leaves are given in leaf order.
  WorkspacePane chain = leaf("deepest");
  for (int i = 19; i >= 0; --i) chain = split(std::move(chain), leaf("b" + std::to_string(i)));
  std::vector<std::string> given;
  const LeafRewrite record = [&](PaneLeaf l) {
    given.push_back(l.title);
    return std::optional<WorkspacePane>(WorkspacePane{std::move(l)});
  };
  auto cut = rewrite_pane_tree(chain, 0, record);
  ASSERT_EQ(given.size(), 17u);
  EXPECT_EQ(given.front(), "deepest");
  EXPECT_EQ(given[1], "b15");
  EXPECT_EQ(given.back(), "b0");
  EXPECT_EQ(titles(*cut), given);
}

// --- Capture ------------------------------------------------------------------

SessionTarget host_target(int n) {
  return SessionTarget::host(Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)).value());
}

WorkspaceWindow window_of(std::vector<WorkspaceTab> tabs, std::optional<std::uint32_t> active = std::nullopt) {
  return WorkspaceWindow{false, std::nullopt, std::move(tabs), active};
}
WorkspaceTab sync_tab(std::string title) { return WorkspaceTab{SyncTab{std::move(title)}}; }

const SessionLookup no_sessions = [](const Uuid&) { return std::optional<LiveSession>(); };

TEST(WorkspaceCapture, OrdersWindowsByLabelNumberAndPutsMainFirst) {
  std::map<std::string, WorkspaceWindow> reports;
  for (std::string label : {"session-w3", "session-10", "main", "session-2", "session-w10", "session-w2"}) {
    reports[label] = window_of({sync_tab(label)});
  }
  reports["session-99"] = window_of({WorkspaceTab{FilesTab{"empty", {}}}});  // nothing to keep: dropped
  const auto windows = workspace_from_windows(reports, {}, no_sessions);
  std::vector<std::string> order;
  for (const auto& w : windows) order.push_back(std::get<SyncTab>(w.tabs.front().kind).title);
  EXPECT_EQ(order, (std::vector<std::string>{"main", "session-2", "session-10", "session-w10", "session-w2",
                                             "session-w3"}));
  EXPECT_TRUE(windows.front().main);
  EXPECT_FALSE(windows[1].main);

  // No reports: one empty main window.
  const auto empty = workspace_from_windows({}, {}, no_sessions);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty.front().main);
  EXPECT_TRUE(empty.front().tabs.empty());
}

TEST(WorkspaceCapture, TrimsTabsTakesLiveSessionsAndJoinsBounds) {
  WorkspaceTab big_terminal{TerminalTab{"big", leaf("0", host_target(1)), 1, std::nullopt}};
  {
    // 40 leaves in a balanced tree, shallow enough that only the leaf
    // limit cuts it.
    std::function<WorkspacePane(int, int)> balanced = [&](int lo, int hi) {
      if (hi - lo == 1) return leaf(std::to_string(lo), host_target(1));
      const int mid = (lo + hi) / 2;
      return split(balanced(lo, mid), balanced(mid, hi));
    };
    std::get<TerminalTab>(big_terminal.kind).layout = balanced(0, 40);
  }
  const Uuid live = Uuid::v4();
  WorkspaceTab live_terminal{TerminalTab{"t", WorkspacePane{PaneLeaf{std::nullopt, "old", live}}, 5,
                                         WorkspaceSidePanel{true, true, 5000,
                                                            WorkspaceFilesPane{host_target(2), "", false, true}}}};
  WorkspaceTab files{FilesTab{"f",
                              {WorkspaceFilesPane{host_target(2), std::string(4097, 'p'), true, true},
                               WorkspaceFilesPane{std::nullopt, std::string(4096, 'p'), false, false},
                               WorkspaceFilesPane{}}}};
  WorkspaceTab placeholder_host{PlaceholderTab{"ph", "why", host_target(3), std::nullopt}};
  WorkspaceTab placeholder_dash{PlaceholderTab{"pd", "why", std::nullopt, Uuid::v4()}};
  WorkspaceTab placeholder_none{PlaceholderTab{"pn", "why", std::nullopt, std::nullopt}};
  std::map<std::string, WorkspaceWindow> reports;
  reports["main"] = window_of({big_terminal, live_terminal, files, placeholder_host, placeholder_dash, placeholder_none},
                              5);
  reports["session-1"] = window_of({placeholder_none, sync_tab("s")}, 0);
  reports["session-1"].main = true;
  const SessionLookup lookup = [&](const Uuid& id) -> std::optional<LiveSession> {
    if (id == live) return LiveSession{host_target(4), "now"};
    return std::nullopt;
  };
  const WindowBounds measured{5, 6, 700, 500, true};
  const auto windows =
      workspace_from_windows(reports, {{"main", WindowBounds{}}, {"main", measured}}, lookup);
  ASSERT_EQ(windows.size(), 2u);
  const auto& main = windows.front();
  EXPECT_EQ(main.bounds, measured);  // the later of two bounds for one label
  ASSERT_EQ(main.tabs.size(), 5u);
  EXPECT_EQ(main.active, std::nullopt);  // the active tab was a placeholder that is gone

  const auto& big = std::get<TerminalTab>(main.tabs[0].kind);
  EXPECT_EQ(pane_leaves(big.layout).size(), 32u);
  EXPECT_EQ(titles(big.layout).back(), "31");
  EXPECT_EQ(big.focus, 1u);

  const auto& caught = std::get<TerminalTab>(main.tabs[1].kind);
  const PaneLeaf* caught_leaf = pane_leaves(caught.layout).front();
  EXPECT_EQ(caught_leaf->target, host_target(4));
  EXPECT_EQ(caught_leaf->title, "now");
  EXPECT_EQ(caught_leaf->session_id, std::nullopt);
  EXPECT_EQ(caught.focus, std::nullopt);  // one leaf
  ASSERT_TRUE(caught.side_panel);
  EXPECT_EQ(caught.side_panel->width, 4000u);
  EXPECT_FALSE(caught.side_panel->pane.choose);
  EXPECT_EQ(caught.side_panel->pane.path, std::nullopt);

  const auto& kept_files = std::get<FilesTab>(main.tabs[2].kind);
  ASSERT_EQ(kept_files.panes.size(), 2u);
  EXPECT_EQ(kept_files.panes[0].target, std::nullopt);  // a picker keeps no target
  EXPECT_EQ(kept_files.panes[0].path, std::nullopt);
  EXPECT_EQ(kept_files.panes[1].path->size(), 4096u);

  EXPECT_TRUE(std::holds_alternative<TerminalTab>(main.tabs[3].kind));
  EXPECT_TRUE(std::holds_alternative<DashboardTab>(main.tabs[4].kind));

  EXPECT_FALSE(windows[1].main);
  EXPECT_EQ(windows[1].active, std::nullopt);
  ASSERT_EQ(windows[1].tabs.size(), 1u);
  EXPECT_EQ(workspace_summary_text(windows), "2 windows, 6 tabs");
  EXPECT_EQ(workspace_summary_text({WorkspaceWindow{true, std::nullopt, {sync_tab("x")}, std::nullopt}}),
            "1 window, 1 tab");
}

// --- Reopening ------------------------------------------------------------------

TEST(WorkspaceRestore, FailuresBecomePlaceholdersPickersAndNotices) {
  const SessionTarget gone = host_target(9);
  RestoreEnvironment env;
  int opened = 0;
  env.open_session = [&](const SessionTarget& target) -> tl::expected<SessionInfo, std::string> {
    if (target == gone) return tl::unexpected(std::string("This host no longer exists."));
    SessionInfo info;
    info.id = Uuid::v4();
    info.target = target;
    ++opened;
    return info;
  };
  env.check_target = [&](const SessionTarget& target) -> tl::expected<void, std::string> {
    if (target == gone) return tl::unexpected(std::string("This host no longer exists."));
    return {};
  };
  const Uuid kept_dashboard = Uuid::v4();
  env.check_dashboard = [&](const Uuid& id) -> tl::expected<void, std::string> {
    if (id == kept_dashboard) return {};
    return tl::unexpected(std::string("This dashboard was deleted."));
  };

  WorkspaceTab three{TerminalTab{"three", split(split(leaf("a", host_target(1)), leaf("", gone)), leaf("c", host_target(2))),
                                 2, WorkspaceSidePanel{true, false, 300, WorkspaceFilesPane{gone, "/x", false, false}}}};
  WorkspaceTab only_fails{TerminalTab{"solo", leaf("s", gone), std::nullopt, std::nullopt}};
  WorkspaceTab files{FilesTab{"f", {WorkspaceFilesPane{gone, "/srv", true, false}, WorkspaceFilesPane{}}}};
  WorkspaceTab dash{DashboardTab{"d", Uuid::v4()}};
  WorkspaceTab dash_ok{DashboardTab{"ok", kept_dashboard}};
  std::vector<WorkspaceWindow> stored{
      WorkspaceWindow{true, std::nullopt, {three, only_fails, files, dash, dash_ok}, 1},
      WorkspaceWindow{false, std::nullopt, {WorkspaceTab{TerminalTab{"x", leaf("", std::nullopt), {}, {}}}}, 0}};

  const RestoredWindows restored = restore_windows(stored, env);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(restored.sessions.size(), 2u);
  ASSERT_EQ(restored.windows.size(), 1u);  // the second window had nothing to reopen
  const auto& tabs = restored.windows.front().tabs;
  ASSERT_EQ(tabs.size(), 6u);
  const auto& rebuilt = std::get<TerminalTab>(tabs[0].kind);
  EXPECT_EQ(titles(rebuilt.layout), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(rebuilt.focus, 1u);  // the stored focus (leaf 2) is now the second leaf
  EXPECT_EQ(rebuilt.side_panel, std::nullopt);
  const auto& middle = std::get<PlaceholderTab>(tabs[1].kind);
  EXPECT_EQ(middle.title, "Session");
  EXPECT_EQ(middle.reason, "This host no longer exists.");
  EXPECT_EQ(std::get<PlaceholderTab>(tabs[2].kind).title, "s");
  EXPECT_EQ(restored.windows.front().active, 2u);  // the failed active tab's placeholder
  const auto& picker = std::get<FilesTab>(tabs[3].kind).panes.front();
  EXPECT_TRUE(picker.choose);
  EXPECT_TRUE(picker.show_hidden);
  EXPECT_EQ(picker.target, std::nullopt);
  EXPECT_EQ(picker.path, std::nullopt);
  const auto& deleted = std::get<PlaceholderTab>(tabs[4].kind);
  EXPECT_EQ(deleted.reason, "This dashboard was deleted.");
  EXPECT_TRUE(deleted.dashboard_id);
  EXPECT_TRUE(std::holds_alternative<DashboardTab>(tabs[5].kind));
  EXPECT_EQ(placeholder_count(restored.windows), 3u);
  EXPECT_EQ(restored.notices,
            (std::vector<std::string>{"The SFTP panel beside three was not reopened: This host no longer exists.",
                                      "A file pane in f shows the host picker instead: This host no longer exists."}));
}

TEST(WorkspaceRestore, FailureReasonWording) {
  EXPECT_EQ(failure_reason(true, CoreError::connection("x")), "This host no longer exists.");
  EXPECT_EQ(failure_reason(false, CoreError::not_found("credential")), "Something this session needs no longer exists.");
  EXPECT_EQ(failure_reason(false, CoreError::invalid_input("\u00dfad port")), "SSad port");
}

}  // namespace
}  // namespace qor
