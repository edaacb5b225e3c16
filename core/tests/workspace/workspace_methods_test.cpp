// The workspace requests through the whole request path, with sessions
// opened against the suite's real sshd: the library and its settings, the
// limits of layout reports, saving with live sessions, reopening with a
// deleted host, the once-per-run launch and save at quit, and the locked
// vault.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/engine/core.hpp"
#include "qor/json/codec.hpp"
#include "qor/workspace/workspace_records.hpp"
#include "qor/workspace/workspace_rows.hpp"
#include "support/process.hpp"
#include "support/sshd_api_fixture.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;

class WorkspaceApiTest : public SshdApiTest {
 protected:
  void SetUp() override {
    SshdApiTest::SetUp();
    if (HasFatalFailure()) return;
    trust_sshd();
    timeline();
  }

  static std::string target(const std::string& host) { return R"({"kind":"host","hostId":)" + quoted(host) + "}"; }
  static std::string leaf(const std::string& title, const std::string& host) {
    return R"({"kind":"leaf","title":)" + quoted(title) + R"(,"target":)" + target(host) + "}";
  }
  void report(std::string_view window, const std::string& layout) {
    ok(R"({"cmd":"reportWindowLayout","window":)" + quoted(window) + R"(,"layout":)" + layout + "}", "unit");
  }
  std::string save(std::string_view name, std::string_view bounds = "[]") {
    return text_of(ok(R"({"cmd":"saveWorkspace","name":)" + quoted(name) + R"(,"bounds":)" + std::string(bounds) + "}",
                      "workspace"),
                   "id");
  }
  std::string settings() { return json::to_json(ok(R"({"cmd":"getWorkspaceSettings"})", "workspaceSettings")); }
  std::string last_summary(ActivityKind kind) {
    auto entries = activity();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->kind == kind) return it->summary;
    }
    return "";
  }
};

TEST_F(WorkspaceApiTest, LibraryListsRenamesDeletesAndKeepsLastId) {
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"listWorkspaces"})", "workspaces")), "[]");
  EXPECT_EQ(settings(), R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":null})");
  EXPECT_EQ(failure(R"({"cmd":"saveWorkspace","name":"   "})"),
            error_reply("invalidInput", "enter a workspace name (up to 100 characters)"));
  EXPECT_EQ(failure(R"({"cmd":"saveWorkspace"})"),
            error_reply("invalidInput", "enter a workspace name (up to 100 characters)"));

  const std::string first = save("  Deploy  ");
  const json::Value listed = ok(R"({"cmd":"listWorkspaces"})", "workspaces");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(text_of(listed.as_array()[0], "name"), "Deploy");
  // Nothing reported: one empty main window.
  EXPECT_EQ(json::to_json(*listed.as_array()[0].find("windows")), R"([{"main":true,"bounds":null,"tabs":[],"active":null}])");
  EXPECT_EQ(settings(), R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":)" + quoted(first) + "}");
  EXPECT_EQ(timeline(), (Events{"workspacesChanged", "activityAdded"}));
  EXPECT_EQ(last_summary(ActivityKind::WorkspaceSaved), "Saved workspace Deploy (1 window, 0 tabs)");

  clock_->advance(5ms);
  const std::string second = save("Other");
  // Saving over the first by id with a blank name keeps its name.
  clock_->advance(5ms);
  ok(R"({"cmd":"saveWorkspace","id":)" + quoted(first) + R"(,"name":"  "})", "workspace");
  EXPECT_EQ(failure(R"({"cmd":"saveWorkspace","id":)" + quoted(first) + R"(,"name":")" + std::string(101, 'n') + "\"}"),
            error_reply("invalidInput", "enter a workspace name (up to 100 characters)"));
  const std::string missing = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(failure(R"({"cmd":"saveWorkspace","id":")" + missing + R"(","name":"x"})"),
            error_reply("notFound", "not found: workspace"));

  const json::Value renamed =
      ok(R"({"cmd":"renameWorkspace","id":)" + quoted(second) + R"(,"name":"  Renamed "})", "workspace");
  EXPECT_EQ(text_of(renamed, "name"), "Renamed");
  EXPECT_EQ(text_of(ok(R"({"cmd":"listWorkspaces"})", "workspaces").as_array()[0], "id"), second);  // newest first
  EXPECT_EQ(failure(R"({"cmd":"renameWorkspace","id":)" + quoted(second) + R"(,"name":""})"),
            error_reply("invalidInput", "enter a workspace name (up to 100 characters)"));

  // Saving over a workspace makes it the last one; the settings keep
  // lastId whatever the request says.
  ok(R"({"cmd":"setWorkspaceSettings","settings":{"reopenAtLaunch":true,"saveOnQuit":false,"lastId":null}})",
     "workspaceSettings");
  EXPECT_EQ(settings(), R"({"reopenAtLaunch":true,"saveOnQuit":false,"lastId":)" + quoted(first) + "}");
  ok(R"({"cmd":"setWorkspaceSettings","settings":{}})", "workspaceSettings");
  EXPECT_EQ(settings(), R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":)" + quoted(first) + "}");

  timeline();
  ok(R"({"cmd":"deleteWorkspace","id":)" + quoted(second) + "}", "unit");
  EXPECT_EQ(settings(), R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":)" + quoted(first) + "}");
  EXPECT_EQ(last_summary(ActivityKind::WorkspaceDeleted), "Deleted workspace Renamed");
  ok(R"({"cmd":"deleteWorkspace","id":)" + quoted(first) + "}", "unit");
  EXPECT_EQ(settings(), R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":null})");
  EXPECT_EQ(failure(R"({"cmd":"deleteWorkspace","id":)" + quoted(second) + "}"),
            error_reply("notFound", "not found: workspace"));
}

TEST_F(WorkspaceApiTest, ReportsAreCheckedAndBoundedAndWorkWhileLocked) {
  for (std::string_view label : {"", "a b", "caf\u00e9"}) {
    EXPECT_EQ(failure(R"({"cmd":"reportWindowLayout","window":)" + quoted(label) + R"(,"layout":null})"),
              error_reply("invalidInput", "invalid window label"));
  }
  const std::string huge = R"({"main":false,"tabs":[{"kind":"sync","title":")" + std::string(524288, 'x') + R"("}]})";
  EXPECT_EQ(failure(R"({"cmd":"reportWindowLayout","window":"session-1","layout":)" + huge + "}"),
            error_reply("invalidInput", "the window layout is too large"));
  for (int i = 0; i < 40; ++i) report("session-" + std::to_string(i), R"({"main":true,"tabs":[]})");
  EXPECT_EQ(failure(R"({"cmd":"reportWindowLayout","window":"session-40","layout":{"main":false,"tabs":[]}})"),
            error_reply("invalidInput", "too many windows"));
  report("session-3", R"({"main":false,"tabs":[]})");  // a known label still reports
  ok(R"({"cmd":"reportWindowLayout","window":"session-0","layout":null})", "unit");
  report("session-40", R"({"main":false,"tabs":[]})");
  ok(R"({"cmd":"reportWindowLayout","window":"session-1","layout":null})", "unit");

  lock_vault();
  report("main", R"({"main":false,"tabs":[{"kind":"activity","title":"A"}],"active":0})");
  EXPECT_EQ(failure(R"({"cmd":"saveWorkspace","name":"x"})"), error_reply("locked", "the vault is locked"));
  EXPECT_EQ(failure(R"({"cmd":"listWorkspaces"})"), error_reply("locked", "the vault is locked"));
  EXPECT_EQ(failure(R"({"cmd":"takeLaunchWorkspace","cols":80,"rows":24})"), error_reply("locked", "the vault is locked"));
}

TEST_F(WorkspaceApiTest, RefusesTheWorkspaceBeyondTheLimit) {
  for (int i = 0; i < 200; ++i) {
    Workspace planted;
    planted.id = Uuid::v4();
    planted.name = "w" + std::to_string(i);
    ASSERT_TRUE(save_workspace(*store(), planted));
  }
  EXPECT_EQ(failure(R"({"cmd":"saveWorkspace","name":"one more"})"),
            error_reply("invalidInput", "up to 200 workspaces can be saved; delete one first"));
}

// A terminal tab split three ways (the middle pane on a host that is then
// deleted), a files tab on that host and a dashboard that does not exist,
// saved with live sessions, reopened at the next start.
TEST_F(WorkspaceApiTest, SavesLiveLayoutsAndReopensThemAtLaunchOnce) {
  const std::string box = add_sshd_host("box");
  const std::string doomed = add_sshd_host("doomed");
  const json::Value session = ok(R"({"cmd":"openSession","target":)" + target(box) + R"(,"cols":80,"rows":24})", "session");
  const std::string live = text_of(session, "id");
  const std::string tree = R"({"kind":"split","dir":"horizontal","ratio":0.001,"a":{"kind":"leaf","title":"stale","sessionId":)" +
                           quoted(live) + R"(},"b":{"kind":"split","dir":"vertical","ratio":0.5,"a":)" +
                           leaf("mid", doomed) + R"(,"b":)" + leaf("right", box) + "}}";
  report("main", R"({"main":false,"tabs":[{"kind":"terminal","title":"ops","layout":)" + tree +
                     R"(,"focus":2},{"kind":"files","title":"files","panes":[{"target":)" + target(doomed) +
                     R"(,"path":"/etc"}]}],"active":0})");
  report("session-w1", R"({"main":false,"tabs":[{"kind":"dashboard","title":"dash","dashboardId":"00000000-0000-4000-8000-0000000000aa"}]})");
  const std::string id = save("Ops", R"([{"window":"session-w1","bounds":[100,50,900,700,false]}])");
  const json::Value stored = ok(R"({"cmd":"listWorkspaces"})", "workspaces").as_array()[0];
  const std::string windows = json::to_json(*stored.find("windows"));
  EXPECT_NE(windows.find(R"("title":"box","sessionId":null)"), std::string::npos) << windows;  // the live session's title
  EXPECT_EQ(windows.find(live), std::string::npos);
  EXPECT_NE(windows.find(R"("ratio":0.02)"), std::string::npos);
  EXPECT_NE(windows.find(R"("bounds":{"x":100,"y":50,"width":900,"height":700,"maximized":false})"), std::string::npos);
  end_sessions();

  ok(R"({"cmd":"deleteHost","id":)" + quoted(doomed) + "}", "unit");
  ok(R"({"cmd":"setWorkspaceSettings","settings":{"reopenAtLaunch":true,"saveOnQuit":false}})", "workspaceSettings");

  // The next run of the program.
  start();
  ok(R"({"cmd":"vaultUnlock","password":"quick password"})", "vaultStatus");
  const json::Value opened = ok(R"({"cmd":"takeLaunchWorkspace","cols":0,"rows":5000})", "launchWorkspace");
  ASSERT_TRUE(opened.is_object());
  const auto& sessions = opened.find("sessions")->as_array();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].find("cols")->as_unsigned(), 20u);
  EXPECT_EQ(sessions[0].find("rows")->as_unsigned(), 1000u);
  const std::string rebuilt = json::to_json(*opened.find("workspace"));
  EXPECT_EQ(text_of(*opened.find("workspace"), "id"), id);
  EXPECT_NE(rebuilt.find(R"({"kind":"placeholder","title":"mid","reason":"This host no longer exists.")"),
            std::string::npos)
      << rebuilt;
  EXPECT_NE(rebuilt.find(R"({"kind":"placeholder","title":"dash","reason":"This dashboard was deleted.")"),
            std::string::npos);
  EXPECT_NE(rebuilt.find(R"("focus":1)"), std::string::npos);  // "right" is now the second of two panes
  EXPECT_EQ(json::to_json(*opened.find("notices")),
            R"(["A file pane in files shows the host picker instead: This host no longer exists."])");
  EXPECT_EQ(last_summary(ActivityKind::WorkspaceOpened),
            "Opened workspace Ops at launch (2 windows, 4 tabs, 2 sessions); 2 tabs could not be opened");
  // The sessions really connect.
  for (const auto& info : sessions) {
    const std::string sid = text_of(info, "id");
    EXPECT_TRUE(test::wait_until(
        [&] {
          const json::Value listed = ok(R"({"cmd":"listSessions"})", "sessions");
          for (const auto& s : listed.as_array()) {
            if (text_of(s, "id") == sid) return text_of(*s.find("state"), "state") == "connected";
          }
          return false;
        },
        30s));
  }
  EXPECT_TRUE(ok(R"({"cmd":"takeLaunchWorkspace","cols":80,"rows":24})", "launchWorkspace").is_null());

  // openWorkspace opens fresh sessions every time and needs a stored id.
  const json::Value again = ok(R"({"cmd":"openWorkspace","id":)" + quoted(id) + R"(,"cols":80,"rows":24})", "openedWorkspace");
  EXPECT_EQ(again.find("sessions")->as_array().size(), 2u);
  EXPECT_EQ(failure(R"({"cmd":"openWorkspace","id":"00000000-0000-4000-8000-000000000009","cols":80,"rows":24})"),
            error_reply("notFound", "not found: workspace"));
  end_sessions();
}

TEST_F(WorkspaceApiTest, RemembersTheLayoutAtQuitOncePerRun) {
  report("main", R"({"main":true,"tabs":[{"kind":"sync","title":"S"}]})");
  EXPECT_EQ(core().save_layout_at_quit({}).value(), std::nullopt);  // the setting is off
  ok(R"({"cmd":"setWorkspaceSettings","settings":{"saveOnQuit":true}})", "workspaceSettings");
  auto saved = core().save_layout_at_quit({WindowBoundsReport{"main", WindowBounds{1, 2, 800, 600, true}}});
  ASSERT_TRUE(saved && *saved) << (saved ? "" : saved.error().debug());
  EXPECT_EQ((*saved)->name, "Last session");
  EXPECT_TRUE((*saved)->automatic);
  EXPECT_EQ(last_summary(ActivityKind::WorkspaceSaved), "Remembered the layout at quit as Last session (1 window, 1 tab)");
  EXPECT_EQ(core().save_layout_at_quit({}).value(), std::nullopt);  // once per run

  // Renamed, then remembered again in the next run: the same workspace, its
  // name set back.
  ok(R"({"cmd":"renameWorkspace","id":)" + quoted((*saved)->id.to_string()) + R"(,"name":"Mine"})", "workspace");
  start();
  ok(R"({"cmd":"vaultUnlock","password":"quick password"})", "vaultStatus");
  auto next = core().save_layout_at_quit({});
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->id, (*saved)->id);
  EXPECT_EQ((*next)->name, "Last session");
  EXPECT_EQ(ok(R"({"cmd":"listWorkspaces"})", "workspaces").as_array().size(), 1u);
  lock_vault();
  EXPECT_EQ(core().save_layout_at_quit({}).value(), std::nullopt);
}

}  // namespace
}  // namespace qor::engine_test
