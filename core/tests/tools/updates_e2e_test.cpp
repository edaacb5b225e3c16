// Host updates through qor-api on a sandbox host with real apt and a local
// repository: settings inherited from a group with their sources, a check
// that lists the repository's newer packages with the security one marked,
// and a rolling update run that installs them, reboots through the
// sandbox's stand-in and passes its health check.

#include <gtest/gtest.h>

#include "support/keyed_sshd.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "tools/api_process.hpp"
#include "tools/scenario.hpp"
#include "updates/apt_repository.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class UpdatesE2e : public ToolTest {};

TEST_F(UpdatesE2e, ChecksAndUpdatesAHostWithARebootAndAHealthCheck) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto box = test::SandboxHost::start();
  ASSERT_TRUE(box) << box.error();
  ASSERT_TRUE(box->run("sh -s", std::string(kRepository), 120s).ok());
  ASSERT_TRUE(box->install_reboot_standin());
  ASSERT_TRUE(box->add_user("updater", ""));
  ASSERT_TRUE(restricted_rule(*box, "updater", true));
  ASSERT_TRUE(box->authorize_key("updater", test::user_key().public_text));

  Names names;
  auto api = start();
  ASSERT_TRUE(api);
  run_steps(*api,
            {{R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
             {json({{"cmd", "createCredential"},
                    {"input", {{"label", "key"}, {"secret", {{"kind", "keyFile"}, {"path", test::user_key().private_path.string()}}}}}})
                  .dump(),
              reply("credential"), {"credentialsChanged"},
              [](const json& value, Names& names) { names["key"] = value["id"]; }},
             {R"({"cmd":"createGroup","input":{"name":"Web","defaults":{}}})", reply("group"), {"treeChanged"},
              [](const json& value, Names& names) { names["web"] = value["id"]; }}},
            names);
  const std::string input = json({{"groupId", names["web"]},
                                  {"name", "box"},
                                  {"address", box->host()},
                                  {"port", box->port()},
                                  {"overrides", {{"username", "updater"}, {"credentialId", names["key"]}}},
                                  {"tags", json::array()},
                                  {"monitoring", false},
                                  {"serviceLinks", json::array()}})
                                .dump();
  ASSERT_EQ(test_connection_trusting(*api, input)["value"]["ok"], true);
  const json host = api->call(R"({"cmd":"createHost","input":)" + input + "}").reply;
  ASSERT_EQ(host["kind"], "host") << host.dump();
  names["box"] = host["value"]["id"];
  const std::string check = "dpkg-query -W -f='${Version}' qor-fix | grep -qx 1.1";
  run_steps(
      *api,
      {{R"({"cmd":"createAccount","input":{"owner":{"kind":"host","id":"@box@"},"label":"Updates","username":"updater","credentialId":"@key@","role":"admin"}})",
        reply("account"), {"accountsChanged", "activityAdded"}},
       {json({{"cmd", "setUpdateSettings"},
              {"node", {{"kind", "group"}, {"id", names["web"]}}},
              {"settings", {{"mode", "security"}, {"rebootTimeoutMins", 5}, {"healthCheck", check}, {"rolling", true}}}})
            .dump(),
        reply("updateSettings"), {"activityAdded", "updateSettingsChanged"}},
       {R"({"cmd":"setUpdateSettings","node":{"kind":"host","id":"@box@"},"settings":{"mode":"all"}})",
        reply("updateSettings"), {"activityAdded", "updateSettingsChanged"}, [&](const json& value, Names&) {
          const json& effective = value["effective"];
          EXPECT_EQ(effective["mode"], "all");
          EXPECT_EQ(effective["from"]["mode"], json({{"kind", "own"}}));
          EXPECT_EQ(effective["rebootTimeoutMins"], 5);
          EXPECT_EQ(effective["from"]["rebootTimeoutMins"], json({{"kind", "group"}, {"id", names["web"]}}));
          EXPECT_EQ(effective["healthCheck"], check);
          EXPECT_EQ(effective["checkIntervalHours"], 24);
          EXPECT_EQ(effective["from"]["checkIntervalHours"], json({{"kind", "default"}}));
          EXPECT_EQ(value["inherited"]["mode"], "security");
        }},
       // Announced as the check begins and as it ends.
       {R"({"cmd":"checkUpdates","hostIds":["@box@"]})", reply("hostUpdates"),
        {"hostUpdatesChanged", "healthUpdated", "activityAdded", "hostUpdatesChanged"}, [](const json& value, Names&) {
          ASSERT_EQ(value.size(), 1u);
          EXPECT_EQ(value[0]["manager"], "apt");
          EXPECT_EQ(value[0]["status"]["total"], 2);
          EXPECT_EQ(value[0]["status"]["security"], 1);
        }},
       {R"({"cmd":"getPendingUpdates","hostIds":["@box@"]})", reply("pendingUpdates"), {}, [](const json& value, Names&) {
          const json& packages = value[0]["packages"];
          ASSERT_EQ(packages.size(), 2u);
          EXPECT_EQ(find_by(packages, "name", "qor-fix")["security"], true);
          EXPECT_EQ(find_by(packages, "name", "qor-demo")["security"], false);
        }}},
      names);

  // The run follows the group: rolling, with the group's health check.
  ASSERT_TRUE(box->write_file("/run/reboot-required", "*** System restart required ***\n"));
  const std::string boot_before = box->boot_id();
  const json started =
      api->call(json({{"cmd", "startUpdateRun"}, {"input", {{"groupId", names["web"]}, {"reboot", "ifRequired"}}}}).dump())
          .reply;
  ASSERT_EQ(started["kind"], "fleetRun") << started.dump();
  EXPECT_EQ(started["value"]["summary"]["name"], "Install all updates on Web");
  EXPECT_EQ(started["value"]["summary"]["options"]["mode"], "rolling");
  EXPECT_EQ(started["value"]["summary"]["options"]["timeoutSecs"], 300 + 5400 + 300);
  const std::string run_id = started["value"]["summary"]["id"];
  json run;
  ASSERT_TRUE(test::wait_until(
      [&] {
        run = api->call(R"({"cmd":"getFleetRun","id":")" + run_id + R"("})").reply["value"];
        return run["summary"]["status"] != "running";
      },
      120s))
      << run.dump();
  EXPECT_EQ(run["summary"]["status"], "succeeded") << run.dump(2);
  const std::string output =
      api->call(R"({"cmd":"getFleetOutput","runId":")" + run_id + R"(","index":0})").reply["value"]["output"];
  EXPECT_NE(output.find("[updates] Ran reboot\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[updates] box is back after "), std::string::npos) << output;
  EXPECT_NE(output.find("[health check] " + check + "\n"), std::string::npos) << output;
  EXPECT_NE(box->boot_id(), boot_before);
  EXPECT_EQ(box->run("dpkg-query -W -f='${Version}' qor-demo").out, "2.0");

  const json rows = api->call(R"({"cmd":"listHostUpdates"})").reply["value"];
  const json& row = find_by(rows, "hostId", names["box"]);
  EXPECT_EQ(row["lastRun"]["status"], "succeeded");
  EXPECT_EQ(row["lastRun"]["rebooted"], true);
  EXPECT_EQ(row["status"]["total"], 0);
}

}  // namespace
}  // namespace qor::api_e2e
