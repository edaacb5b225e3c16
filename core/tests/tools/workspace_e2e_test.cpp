// Workspaces through the JSON API of the qor-api tool: the limits of layout
// reports and names as the interface meets them, the tab kinds a request
// may give by number, the library, and the reopening at launch once per
// run, across two runs on one data folder.

#include <gtest/gtest.h>

#include <string>

#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class WorkspaceE2e : public ToolTest {};

TEST_F(WorkspaceE2e, LimitsLibraryAndLaunchAcrossRuns) {
  auto api = start("first");
  ASSERT_TRUE(api);
  Names names;
  const std::string big_title(524288, 'x');
  const std::vector<Step> first = {
      // Reports work while the vault is locked; saving does not.
      {R"({"cmd":"reportWindowLayout","window":"main","layout":{"main":false,"tabs":[{"kind":3,"title":"Sync"}],"active":0}})",
       reply("unit")},
      {R"({"cmd":"saveWorkspace","name":"x"})", locked()},
      {R"({"cmd":"reportWindowLayout","window":"main window","layout":null})",
       error("invalidInput", "invalid window label")},
      {R"({"cmd":"reportWindowLayout","window":"session-1","layout":{"main":true,"tabs":[{"kind":"sync","title":")" +
           big_title + R"("}]}})",
       error("invalidInput", "the window layout is too large")},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"getWorkspaceSettings"})", reply("workspaceSettings"), {},
       [](const json& value, Names&) {
         EXPECT_EQ(value, json::parse(R"({"reopenAtLaunch":false,"saveOnQuit":false,"lastId":null})"));
       }},
      {R"({"cmd":"saveWorkspace","name":")" + std::string(101, 'n') + R"("})",
       error("invalidInput", "enter a workspace name (up to 100 characters)")},
      {R"({"cmd":"saveWorkspace","name":"  Deploy  ","bounds":[["main",[10,20,800,600]]]})", reply("workspace"),
       {"workspacesChanged", "activityAdded"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["name"], "Deploy");
         // The report from before the unlock, with the measured bounds; main set by the label.
         EXPECT_EQ(value["windows"], json::parse(R"([{"main":true,"bounds":{"x":10,"y":20,"width":800,"height":600,)"
                                                 R"("maximized":false},"tabs":[{"kind":"sync","title":"Sync"}],"active":0}])"));
         names["deploy"] = value["id"];
       }},
      {R"({"cmd":"renameWorkspace","id":"@deploy@","name":" "})",
       error("invalidInput", "enter a workspace name (up to 100 characters)")},
      {R"({"cmd":"setWorkspaceSettings","settings":{"reopenAtLaunch":true}})", reply("workspaceSettings"),
       {"workspacesChanged"},
       [](const json& value, Names& names) { EXPECT_EQ(value["lastId"], names["deploy"]); }},
  };
  run_steps(*api, first, names);
  // What the request decoder refuses: a tab kind past the last by number,
  // a setting of the wrong type.
  EXPECT_EQ(api->call(R"({"cmd":"reportWindowLayout","window":"session-1","layout":{"main":true,"tabs":[{"kind":8,"title":"x"}]}})")
                .reply,
            "invalid args `request` for command `api`: invalid value: integer `8`, expected variant index 0 <= i < 8");
  EXPECT_EQ(api->call(R"({"cmd":"setWorkspaceSettings","settings":{"reopenAtLaunch":"yes"}})").reply,
            "invalid args `request` for command `api`: invalid type: string \"yes\", expected a boolean");
  api->finish();

  auto again = start("second");
  ASSERT_TRUE(again);
  const std::vector<Step> second = {
      {R"({"cmd":"takeLaunchWorkspace","cols":80,"rows":24})", locked()},
      {R"({"cmd":"vaultUnlock","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"takeLaunchWorkspace","cols":80,"rows":24})", reply("launchWorkspace"), {"activityAdded"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["workspace"]["id"], names["deploy"]);
         EXPECT_EQ(value["sessions"], json::array());
         EXPECT_EQ(value["notices"], json::array());
       }},
      {R"({"cmd":"takeLaunchWorkspace","cols":80,"rows":24})", reply("launchWorkspace"), {},
       [](const json& value, Names&) { EXPECT_TRUE(value.is_null()); }},
      {R"({"cmd":"deleteWorkspace","id":"@deploy@"})", reply("unit"), {"workspacesChanged", "activityAdded"}},
      {R"({"cmd":"openWorkspace","id":"@deploy@","cols":80,"rows":24})", error("notFound", "not found: workspace")},
      {R"({"cmd":"listWorkspaces"})", reply("workspaces"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json::array()); }},
  };
  run_steps(*again, second, names);
  again->finish();
}

}  // namespace
}  // namespace qor::api_e2e
