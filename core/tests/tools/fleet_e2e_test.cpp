// Fleet runs through qor-api on two sandbox hosts with several host records
// over them: preview, a parallel run, a rolling run stopped by a failing
// health check, cancel leaving no remote process (plain and through sudo),
// rerun of the failed hosts, paging, delete and save; and what goes wrong
// on real hosts: a connection cut under a run, long lines and 100 MB of
// output, and a Dropbear server.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/keyed_sshd.hpp"
#include "support/process.hpp"
#include "qor/base/base64.hpp"
#include "qor/winhost/powershell.hpp"
#include "support/powershell_standin.hpp"
#include "support/sandbox_dropbear.hpp"
#include "support/sandbox_host.hpp"
#include "support/tcp_relay.hpp"
#include "tools/api_process.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class FleetE2e : public ToolTest {};

tl::expected<void, std::string> prepare(test::SandboxHost& host) {
  if (auto ok = host.add_user("pw", "s3cret pw"); !ok) return ok;
  if (auto ok = host.allow_sudo("pw", true); !ok) return ok;
  if (auto ok = host.add_user("bo", "s3cret pw"); !ok) return ok;
  if (auto ok = host.authorize_key("bo", test::user_key().public_text); !ok) return ok;
  return host.allow_sudo("bo", false);
}

// A host record of `name` at that address for the login "bo" with the
// key credential, its key trusted first; its id.
std::string add_host(ApiSession& api, const std::string& name, const std::string& address, std::uint16_t port,
                     const std::string& credential) {
  const std::string input = json({{"groupId", nullptr},
                                  {"name", name},
                                  {"address", address},
                                  {"port", port},
                                  {"overrides", {{"username", "bo"}, {"credentialId", credential}}},
                                  {"tags", json::array()},
                                  {"monitoring", false},
                                  {"serviceLinks", json::array()}})
                                .dump();
  EXPECT_EQ(test_connection_trusting(api, input)["value"]["ok"], true) << name;
  const Exchange created = api.call(R"({"cmd":"createHost","input":)" + input + "}");
  EXPECT_EQ(created.reply["kind"], "host") << created.reply.dump();
  return created.reply["value"].value("id", "");
}

json run_input(const std::vector<std::string>& hosts, const std::string& text, json options = json::object()) {
  json targets = json::array();
  for (const std::string& id : hosts) targets.push_back({{"hostId", id}, {"accountId", nullptr}});
  return {{"name", ""}, {"text", text}, {"targets", targets}, {"options", options}};
}

// A run's end as a client meets it: the reply that shows it ended and the
// event that announces it, which may come after that reply.
struct RunEnd {
  json run;
  std::vector<json> events;  // every event seen while waiting, in order
  std::ptrdiff_t ended_at = -1;
};

RunEnd wait_end(ApiSession& api, const std::string& id) {
  RunEnd end;
  const auto ended_event = [&]() -> std::ptrdiff_t {
    for (std::size_t i = 0; i < end.events.size(); ++i) {
      const json& e = end.events[i];
      if (e["event"] == "fleetRunChanged" && e["data"]["run"]["id"] == id && e["data"]["run"]["status"] != "running") {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return -1;
  };
  const bool announced = test::wait_until(
      [&] {
        const Exchange exchange = api.call(R"({"cmd":"getFleetRun","id":")" + id + R"("})");
        end.events.insert(end.events.end(), exchange.events.begin(), exchange.events.end());
        end.run = exchange.reply["value"];
        end.ended_at = ended_event();
        return end.run["summary"]["status"] != "running" && end.ended_at >= 0;
      },
      90s);
  EXPECT_TRUE(announced) << end.run.dump();
  return end;
}

// The run once it has ended and its end was announced (null, with a
// failure, when it never does).
json wait_ended(ApiSession& api, const std::string& id) { return wait_end(api, id).run; }

// The run once it has ended, as wait_ended gives it, for a run started by
// the call just before: its activity entry is announced before the event
// that shows it ended, so a client that sees the end finds the entry.
json wait_ended_after_its_entry(ApiSession& api, const std::string& id) {
  const RunEnd end = wait_end(api, id);
  std::ptrdiff_t entry_at = -1;
  for (std::size_t i = 0; i < end.events.size(); ++i) {
    const json& e = end.events[i];
    if (e["event"] != "activityAdded" || !e["data"]["entry"]["detail"].is_string()) continue;
    const json detail = json::parse(e["data"]["entry"]["detail"].get<std::string>(), nullptr, false);
    if (detail.is_object() && detail.value("runId", "") == id) entry_at = static_cast<std::ptrdiff_t>(i);
  }
  EXPECT_GE(entry_at, 0) << "no activity entry announced for the run";
  EXPECT_LT(entry_at, end.ended_at) << "the run showed as ended before its activity entry was written";
  return end.run;
}

TEST_F(FleetE2e, RunsOnManyHostsAndStopsWhatItStarted) {
  QOR_SKIP_WITHOUT_SANDBOX();
  std::vector<test::SandboxHost> sandboxes;
  for (int i = 0; i < 2; ++i) {
    test::SshdOptions options;
    options.password_login = true;  // the login whose stored password goes to sudo
    auto started = test::SandboxHost::start(options);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(prepare(*started));
    sandboxes.push_back(std::move(*started));
  }
  Names names;
  auto api = start();
  ASSERT_TRUE(api);
  initialize_with_user_key(*api, names);
  // Three records per sandbox: six hosts over two servers.
  std::vector<std::string> hosts;
  for (int i = 0; i < 6; ++i) {
    const test::SandboxHost& box = sandboxes[i % 2];
    const std::string input = json({{"groupId", nullptr},
                                    {"name", "box" + std::to_string(i)},
                                    {"address", box.host()},
                                    {"port", box.port()},
                                    {"overrides", {{"username", "bo"}, {"credentialId", names["key"]}}},
                                    {"tags", json::array()},
                                    {"monitoring", false},
                                    {"serviceLinks", json::array()}})
                                  .dump();
    if (i < 2) { ASSERT_EQ(test_connection_trusting(*api, input)["value"]["ok"], true); }
    const Exchange created = api->call(R"({"cmd":"createHost","input":)" + input + "}");
    ASSERT_EQ(created.reply["kind"], "host") << created.reply.dump();
    hosts.push_back(created.reply["value"]["id"]);
  }

  // Preview: duplicates dropped, a target with nothing chosen kept.
  json preview_input = run_input({hosts[0], hosts[0], hosts[1]}, "uname -a");
  preview_input["targets"].push_back(json::object());
  const json preview = api->call(json({{"cmd", "previewFleetRun"}, {"input", preview_input}}).dump()).reply;
  ASSERT_EQ(preview["kind"], "fleetPreview") << preview.dump();
  EXPECT_EQ(preview["value"]["runnable"], 2);
  EXPECT_EQ(preview["value"]["targets"].size(), 3u);
  EXPECT_EQ(preview["value"]["targets"][2]["problem"], "No host chosen");
  EXPECT_EQ(preview["value"]["name"], "uname -a");

  // A parallel run on all six: each host's output kept, stderr marked.
  const json started = api->call(json({{"cmd", "startFleetRun"},
                                       {"input", run_input(hosts, "echo out-$(id -un)\necho err >&2\n", {{"concurrency", 4}})}})
                                     .dump())
                           .reply;
  ASSERT_EQ(started["kind"], "fleetRun") << started.dump();
  const std::string parallel_id = started["value"]["summary"]["id"];
  json run = wait_ended_after_its_entry(*api, parallel_id);
  EXPECT_EQ(run["summary"]["status"], "succeeded") << run.dump(2);
  EXPECT_EQ(run["summary"]["counts"]["succeeded"], 6);
  const json output = api->call(R"({"cmd":"getFleetOutput","runId":")" + parallel_id + R"(","index":3})").reply["value"];
  EXPECT_EQ(output["output"], "out-bo\n[stderr] err\n");

  // Rolling with a failing health check and stop on failure.
  const json rolled = api->call(json({{"cmd", "startFleetRun"},
                                      {"input", run_input({hosts[0], hosts[1], hosts[2], hosts[3]}, "true",
                                                          {{"mode", "rolling"}, {"batchSize", 2}, {"healthCheck", "exit 4"}})}})
                                    .dump())
                          .reply;
  ASSERT_EQ(rolled["kind"], "fleetRun") << rolled.dump();
  const std::string rolling_id = rolled["value"]["summary"]["id"];
  run = wait_ended(*api, rolling_id);
  EXPECT_EQ(run["summary"]["status"], "stopped");
  EXPECT_EQ(run["results"][0]["status"], "healthCheckFailed");
  EXPECT_EQ(run["results"][0]["message"], "The health check failed (exit status 4)");
  EXPECT_EQ(run["results"][3]["status"], "skipped");

  // Each host's history holds the runs it was part of, skipped or not, and
  // each run once; the entries name no host of their own. A run's last entry
  // is written after it shows as ended.
  std::vector<json> history;
  auto fleet_history = [&](const std::string& host) {
    const json query = {{"hostId", host}, {"kinds", {"fleetRunStarted", "fleetRunFinished", "fleetRunCancelled"}}};
    std::vector<json> summaries;
    test::wait_until(
        [&] {
          const json page = api->call(json({{"cmd", "listActivity"}, {"query", query}}).dump()).reply["value"];
          history = page["entries"];
          summaries = pluck(page["entries"], "summary");
          for (const json& entry : page["entries"]) EXPECT_EQ(entry["hostId"], nullptr) << entry.dump();
          return summaries.size() >= (host == hosts[3] ? 4u : 2u);
        },
        10s);
    return summaries;
  };
  const std::string rolling_name = run["summary"]["name"];
  const std::string parallel_name = started["value"]["summary"]["name"];
  EXPECT_EQ(fleet_history(hosts[3]),
            (std::vector<json>{"Fleet run \"" + rolling_name + "\" stopped after a failure: 0 succeeded, 2 failed, 2 not run",
                               "Started fleet run \"" + rolling_name + "\" on 4 hosts",
                               "Fleet run \"" + parallel_name + "\" finished: 6 succeeded",
                               "Started fleet run \"" + parallel_name + "\" on 6 hosts"}));
  // The end entry holds how the run went on each host, as the run itself
  // recorded it: the host that failed its health check, the ones never run.
  const json rolling_end = json::parse(history.empty() ? "{}" : history[0]["detail"].get<std::string>());
  json rolling_results = json::array();
  for (const json& r : run["results"]) {
    rolling_results.push_back(
        {{"hostId", r["hostId"]}, {"hostName", r["hostName"]}, {"username", "bo"}, {"status", r["status"]}, {"exitCode", r["exitCode"]}});
  }
  EXPECT_EQ(rolling_end.value("hostResults", json()), rolling_results) << rolling_end.dump();
  EXPECT_EQ(pluck(rolling_end.value("hostResults", json::array()), "status"),
            (std::vector<json>{"healthCheckFailed", "healthCheckFailed", "skipped", "skipped"}));
  EXPECT_EQ(fleet_history(hosts[5]), (std::vector<json>{"Fleet run \"" + parallel_name + "\" finished: 6 succeeded",
                                                        "Started fleet run \"" + parallel_name + "\" on 6 hosts"}));

  // Rerun of the hosts that did not succeed.
  const json rerun = api->call(R"({"cmd":"rerunFleetRun","id":")" + rolling_id + R"(","scope":"notSucceeded","origin":null})").reply;
  ASSERT_EQ(rerun["kind"], "fleetRun") << rerun.dump();
  EXPECT_EQ(rerun["value"]["summary"]["rerunOf"], rolling_id);
  EXPECT_EQ(rerun["value"]["results"].size(), 4u);
  wait_ended(*api, rerun["value"]["summary"]["id"]);
  EXPECT_EQ(api->call(R"({"cmd":"rerunFleetRun","id":")" + parallel_id + R"(","scope":"failed","origin":null})").reply["message"],
            "there are no failed hosts to run again");

  // Cancel while the command sleeps, plain and through sudo: the commands
  // end on the hosts and never touch their files.
  for (const std::string sudo : {"none", "passwordless"}) {
    const std::string marker = "/tmp/fleet-done-" + sudo;
    const json slow = api->call(json({{"cmd", "startFleetRun"},
                                      {"input", run_input({hosts[0], hosts[1]}, "sleep 30; touch " + marker, {{"sudo", sudo}})}})
                                    .dump())
                          .reply;
    ASSERT_EQ(slow["kind"], "fleetRun") << slow.dump();
    const std::string id = slow["value"]["summary"]["id"];
    ASSERT_TRUE(test::wait_until(
        [&] { return sandboxes[0].run("pgrep -f '^sleep 30' >/dev/null && pgrep -f '^sleep 30' >/dev/null").exit_code == 0 &&
                     sandboxes[1].run("pgrep -f '^sleep 30' >/dev/null").exit_code == 0; },
        30s));
    EXPECT_EQ(api->call(R"({"cmd":"deleteFleetRun","id":")" + id + R"("})").reply["message"],
              "this run is still running; cancel it first");
    EXPECT_EQ(api->call(R"({"cmd":"cancelFleetRun","id":")" + id + R"("})").reply["kind"], "unit");
    EXPECT_EQ(api->call(R"({"cmd":"cancelFleetRun","id":")" + id + R"("})").reply["kind"], "unit");
    run = wait_ended(*api, id);
    EXPECT_EQ(run["summary"]["status"], "cancelled") << sudo;
    EXPECT_EQ(run["results"][0]["message"], "Stopped: the run was cancelled");
    for (const auto& box : sandboxes) {
      EXPECT_TRUE(test::wait_until([&] { return box.run("pgrep -f '^sleep 30'").exit_code != 0; }, 15s)) << sudo;
      // The script is removed by a clean-up the cancel starts, which may
      // end after the run has.
      EXPECT_TRUE(test::wait_until([&] { return box.run("ls /tmp/qor-run.* 2>/dev/null | grep -q .").exit_code != 0; }, 15s))
          << "a script was left, " << sudo;
      EXPECT_NE(box.run("test -e " + marker).exit_code, 0) << sudo;
    }
    EXPECT_EQ(api->call(R"({"cmd":"cancelFleetRun","id":")" + id + R"("})").reply["message"], "this run is not running");
  }

  // Paging: newest first, no run twice.
  const json first = api->call(R"({"cmd":"listFleetRuns","before":null,"limit":2})").reply["value"];
  ASSERT_EQ(first["runs"].size(), 2u);
  ASSERT_FALSE(first["nextBefore"].is_null());
  const json second = api->call(R"({"cmd":"listFleetRuns","before":)" + first["nextBefore"].dump() + R"(,"limit":50})").reply["value"];
  EXPECT_EQ(second["runs"].size(), 3u);
  EXPECT_TRUE(second["nextBefore"].is_null());
  EXPECT_EQ(second["runs"].back()["id"], parallel_id);

  // Save: all hosts with their headers, one host alone; the file is private.
  const std::string saved = (home_ / "fleet.txt").string();
  EXPECT_EQ(api->call(R"({"cmd":"saveFleetOutput","runId":")" + parallel_id + R"(","index":null,"path":"~/fleet.txt"})").reply["kind"], "unit");
  std::stringstream all;
  all << std::ifstream(saved).rdbuf();
  EXPECT_EQ(all.str().substr(0, 73), "===== box0 as bo: succeeded, exit status 0 =====\nout-bo\n[stderr] err\n\n===");
  EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(api->call(R"({"cmd":"saveFleetOutput","runId":")" + parallel_id + R"(","index":1,"path":"~/fleet.txt"})").reply["kind"], "unit");
  std::stringstream one;
  one << std::ifstream(saved).rdbuf();
  EXPECT_EQ(one.str(), "out-bo\n[stderr] err\n");
  EXPECT_EQ(api->call(R"({"cmd":"saveFleetOutput","runId":")" + parallel_id + R"(","index":null,"path":"  "})").reply["message"],
            "choose where to save the output");

  // Delete.
  const Exchange deleted = api->call(R"({"cmd":"deleteFleetRun","id":")" + parallel_id + R"("})");
  EXPECT_EQ(deleted.reply["kind"], "unit");
  EXPECT_EQ(api->call(R"({"cmd":"getFleetRun","id":")" + parallel_id + R"("})").reply["message"], "not found: that fleet run is no longer kept");
  EXPECT_EQ(api->call(R"({"cmd":"deleteFleetRun","id":")" + parallel_id + R"("})").reply["message"], "not found: that fleet run is no longer kept");

  // Sudo with the login's stored password, and passwordless sudo where
  // sudo wants one.
  run_steps(*api,
            {{R"({"cmd":"createCredential","input":{"label":"pw","secret":{"kind":"password","password":"s3cret pw"}}})",
              reply("credential"), {"credentialsChanged"},
              [](const json& value, Names& names) { names["password"] = value["id"]; }}},
            names);
  const Exchange pw_host = api->call(R"({"cmd":"createHost","input":)" +
                                     json({{"groupId", nullptr}, {"name", "pw-box"}, {"address", sandboxes[0].host()},
                                           {"port", sandboxes[0].port()},
                                           {"overrides", {{"username", "pw"}, {"credentialId", names["password"]}}},
                                           {"tags", json::array()}, {"monitoring", false}, {"serviceLinks", json::array()}})
                                         .dump() +
                                     "}");
  ASSERT_EQ(pw_host.reply["kind"], "host") << pw_host.reply.dump();
  const std::string pw_id = pw_host.reply["value"]["id"];
  struct SudoCase {
    std::string sudo;
    std::string status;
    std::string message_or_output;
  };
  for (const SudoCase& c : {SudoCase{"storedPassword", "succeeded", "0\n"},
                            SudoCase{"passwordless", "error", "Sudo on this host needs a password; choose \"Stored password\""}}) {
    const json sudo_run =
        api->call(json({{"cmd", "startFleetRun"}, {"input", run_input({pw_id}, "id -u", {{"sudo", c.sudo}})}}).dump()).reply;
    ASSERT_EQ(sudo_run["kind"], "fleetRun") << sudo_run.dump();
    const std::string id = sudo_run["value"]["summary"]["id"];
    run = wait_ended(*api, id);
    EXPECT_EQ(run["results"][0]["status"], c.status) << c.sudo << run.dump(2);
    if (c.status == "succeeded") {
      EXPECT_EQ(api->call(R"({"cmd":"getFleetOutput","runId":")" + id + R"(","index":0})").reply["value"]["output"],
                c.message_or_output);
    } else {
      EXPECT_EQ(run["results"][0]["message"], c.message_or_output);
    }
  }

  // A Windows host (the runner's stand-in PowerShell account): the wrapper
  // carries the text, CR LF reads as LF, the platform is remembered. Its
  // server names itself a Windows build, as OpenSSH for Windows does; the
  // sandbox's own identification would say Debian.
  ASSERT_TRUE(sandboxes[1].write_file("/etc/ssh/sshd_config.d/10-windows-id.conf", "VersionAddendum OpenSSH_for_Windows\n"));
  ASSERT_TRUE(sandboxes[1].reload_sshd());
  auto windows = test::PowerShellStandIn::install(sandboxes[1], "winps", test::StandInShell::powershell,
                                                  std::string(powershell_bootstrap()), test::user_key().public_text);
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_TRUE(windows->record({"win-out\r\nsecond\r\n", "", 0}));
  const Exchange win_host = api->call(R"({"cmd":"createHost","input":)" +
                                      json({{"groupId", nullptr}, {"name", "win-box"}, {"address", sandboxes[1].host()},
                                            {"port", sandboxes[1].port()},
                                            {"overrides", {{"username", "winps"}, {"credentialId", names["key"]}}},
                                            {"tags", json::array()}, {"monitoring", false}, {"serviceLinks", json::array()}})
                                          .dump() +
                                      "}");
  ASSERT_EQ(win_host.reply["kind"], "host") << win_host.reply.dump();
  const std::string win_id = win_host.reply["value"]["id"];
  const json win_run = api->call(json({{"cmd", "startFleetRun"}, {"input", run_input({win_id}, "Get-Date", {{"sudo", "passwordless"}})}}).dump()).reply;
  ASSERT_EQ(win_run["kind"], "fleetRun") << win_run.dump();
  run = wait_ended(*api, win_run["value"]["summary"]["id"]);
  EXPECT_EQ(run["results"][0]["status"], "succeeded") << run.dump(2);
  EXPECT_EQ(api->call(R"({"cmd":"getFleetOutput","runId":")" + run["summary"]["id"].get<std::string>() + R"(","index":0})")
                .reply["value"]["output"],
            "[windows] Windows host: runs in Windows PowerShell; sudo does not apply (elevated only when this account is an "
            "administrator)\nwin-out\nsecond\n");
  auto script = windows->last_script();
  ASSERT_TRUE(script) << script.error();
  const std::string text = "Get-Date";
  EXPECT_NE(script->find(base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))),
            std::string::npos)
      << *script;
  const json win_preview = api->call(json({{"cmd", "previewFleetRun"}, {"input", run_input({win_id}, "x", {{"sudo", "passwordless"}})}}).dump()).reply;
  EXPECT_EQ(win_preview["value"]["targets"][0]["windows"], true);
  EXPECT_EQ(win_preview["value"]["targets"][0]["note"],
            "Windows: runs in PowerShell, without sudo; runs as a standard user unless the account is in Administrators");
  ASSERT_EQ(sandboxes[1].run("rm -f /etc/ssh/sshd_config.d/10-windows-id.conf").exit_code, 0);
  ASSERT_TRUE(sandboxes[1].reload_sshd());

  // The engine killed during a run: the next unlock marks the run
  // interrupted and its unfinished hosts cancelled.
  const json cut = api->call(json({{"cmd", "startFleetRun"}, {"input", run_input({hosts[0]}, "sleep 30")}}).dump()).reply;
  ASSERT_EQ(cut["kind"], "fleetRun") << cut.dump();
  const std::string cut_id = cut["value"]["summary"]["id"];
  ASSERT_TRUE(test::wait_until([&] { return sandboxes[0].run("pgrep -f '^sleep 30' >/dev/null").exit_code == 0; }, 30s));
  ::kill(api->process().pid(), SIGKILL);
  ASSERT_TRUE(api->process().wait_exit(30s));
  auto again = start("again");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->call(R"({"cmd":"vaultUnlock","password":"correct horse battery"})").reply["kind"], "vaultStatus");
  const json interrupted = again->call(R"({"cmd":"getFleetRun","id":")" + cut_id + R"("})").reply["value"];
  EXPECT_EQ(interrupted["summary"]["status"], "interrupted") << interrupted.dump();
  EXPECT_EQ(interrupted["results"][0]["status"], "cancelled");
  EXPECT_EQ(interrupted["results"][0]["message"],
            "The app closed before this host finished; the command may still have run on the host");
  again->finish();
}

json start_run(ApiSession& api, const json& input) {
  const json started = api.call(json({{"cmd", "startFleetRun"}, {"input", input}}).dump()).reply;
  EXPECT_EQ(started["kind"], "fleetRun") << started.dump();
  return started["value"]["summary"];
}

std::string output_of(ApiSession& api, const std::string& run, int index) {
  return api.call(R"({"cmd":"getFleetOutput","runId":")" + run + R"(","index":)" + std::to_string(index) + "}")
      .reply["value"]
      .value("output", "");
}

TEST_F(FleetE2e, HostsThatFailUnderTheRun) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto box = test::SandboxHost::start({});
  ASSERT_TRUE(box) << box.error();
  ASSERT_TRUE(prepare(*box));
  auto dropbear = test::start_dropbear_in(*box, {.password_login = false});
  ASSERT_TRUE(dropbear) << dropbear.error();
  auto relay = test::TcpRelay::start(box->host(), box->port());
  ASSERT_TRUE(relay) << relay.error();
  Names names;
  auto api = start();
  ASSERT_TRUE(api);
  initialize_with_user_key(*api, names);
  const std::string direct = add_host(*api, "direct", box->host(), box->port(), names["key"]);
  const std::string relayed = add_host(*api, "relayed", relay->host(), relay->port(), names["key"]);
  const std::string small = add_host(*api, "dropbear", dropbear->host, dropbear->port, names["key"]);

  // Lines of 8 KiB on both streams come back whole, on both servers.
  const std::string line(8192, 'x');
  const json long_lines = start_run(*api, run_input({direct, small}, "for i in 1 2 3; do printf '%8192s\\n' '' | tr ' ' x; done\n"
                                                                   "printf '%8192s\\n' '' | tr ' ' y >&2\n"
                                                                   "exit 3\n"));
  json run = wait_ended_after_its_entry(*api, long_lines["id"]);
  const std::string expected = line + "\n" + line + "\n" + line + "\n[stderr] " + std::string(8192, 'y') + "\n";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run["results"][i]["status"], "failed") << run["results"][i].dump();
    EXPECT_EQ(run["results"][i]["exitCode"], 3);
    EXPECT_EQ(run["results"][i]["outputBytes"], 4 * 8193);
    EXPECT_EQ(output_of(*api, long_lines["id"], i), expected) << "host " << i;
  }
  // The run's end entry, in the host's history, holds its exit code there.
  const json query = {{"hostId", small}, {"kinds", {"fleetRunFinished"}}};
  const json entries = api->call(json({{"cmd", "listActivity"}, {"query", query}}).dump()).reply["value"]["entries"];
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  const json ends = json::parse(entries[0]["detail"].get<std::string>()).value("hostResults", json::array());
  EXPECT_EQ(ends, json::parse(R"([{"hostId":")" + direct + R"(","hostName":"direct","username":"bo","status":"failed","exitCode":3},)" +
                              R"({"hostId":")" + small + R"(","hostName":"dropbear","username":"bo","status":"failed","exitCode":3}])"));

  // 100 MB from one host: every byte counted, the middle dropped with the
  // gap line between the head and the tail, the last line whole.
  const json flood = start_run(*api, run_input({direct}, "yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
                                                         "0123456789abcdefghijklm | head -c 100000000; echo end"));
  run = wait_ended(*api, flood["id"]);
  EXPECT_EQ(run["results"][0]["status"], "succeeded") << run.dump();
  EXPECT_EQ(run["results"][0]["outputBytes"], 100'000'004);
  EXPECT_EQ(run["results"][0]["truncated"], true);
  const std::string kept = output_of(*api, flood["id"], 0);
  EXPECT_LE(kept.size(), 300'000u);
  EXPECT_EQ(kept.substr(0, 96), std::string("0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklm\n"));
  EXPECT_NE(kept.find("[… "), std::string::npos) << "no gap line";
  EXPECT_EQ(kept.substr(kept.size() - 4), "end\n");

  // Dropbear delivers no signals: a cancelled command still ends there,
  // and leaves neither its script nor its work.
  const json slow = start_run(*api, run_input({small}, "sleep 30; touch /tmp/fleet-dropbear-done"));
  ASSERT_TRUE(test::wait_until([&] { return box->run("pgrep -f '^sleep 30' >/dev/null").exit_code == 0; }, 30s));
  EXPECT_EQ(api->call(R"({"cmd":"cancelFleetRun","id":")" + slow["id"].get<std::string>() + R"("})").reply["kind"], "unit");
  run = wait_ended(*api, slow["id"]);
  EXPECT_EQ(run["results"][0]["status"], "cancelled") << run.dump();
  EXPECT_TRUE(test::wait_until([&] { return box->run("pgrep -f '^sleep 30'").exit_code != 0; }, 15s));
  EXPECT_TRUE(test::wait_until([&] { return box->run("ls /tmp/qor-run.* 2>/dev/null | grep -q .").exit_code != 0; }, 15s));

  // The connection cut while the command runs: the host could not finish,
  // the command it started is ended over a new connection and its script
  // removed, and the next run there connects again.
  const json cut = start_run(*api, run_input({relayed}, "echo started; sleep 30; touch /tmp/fleet-cut-done"));
  ASSERT_TRUE(test::wait_until([&] { return box->run("pgrep -f '^sleep 30' >/dev/null").exit_code == 0; }, 30s));
  // The host's first line has reached the engine before the cut: a command
  // seen running on the host may still have its output on the way, which a
  // cut would lose (a loaded machine is slow to read it).
  ASSERT_TRUE(test::wait_until([&] { return output_of(*api, cut["id"], 0) == "started\n"; }, 30s));
  relay->cut();
  run = wait_ended(*api, cut["id"]);
  EXPECT_EQ(run["summary"]["status"], "failed");
  EXPECT_EQ(run["results"][0]["status"], "error") << run.dump();
  EXPECT_EQ(run["results"][0]["message"], "Connection error: the connection to relayed ended before the command finished");
  EXPECT_EQ(output_of(*api, cut["id"], 0), "started\n");
  EXPECT_TRUE(test::wait_until([&] { return box->run("pgrep -f '^sleep 30'").exit_code != 0; }, 15s)) << "the command runs on";
  EXPECT_TRUE(test::wait_until([&] { return box->run("ls /tmp/qor-run.* 2>/dev/null | grep -q .").exit_code != 0; }, 20s))
      << "the script was left";
  const json again = start_run(*api, run_input({relayed}, "echo back"));
  run = wait_ended(*api, again["id"]);
  EXPECT_EQ(run["results"][0]["status"], "succeeded") << run.dump();
  for (const char* marker : {"/tmp/fleet-dropbear-done", "/tmp/fleet-cut-done"}) {
    EXPECT_NE(box->run(std::string("test -e ") + marker).exit_code, 0) << marker;
  }
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
