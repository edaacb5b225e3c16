// Update runs through the request path against a sandbox host with real
// apt installing from a local repository: the admin accounts log in with
// the restricted sudo rule the admin setup writes, the reboot is the
// sandbox's stand-in (a new boot id, every connection dropped, sshd
// started again). Nothing here touches this machine's packages.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/inventory_fixture.hpp"
#include "qor/updates/windows_update_scripts.hpp"
#include "qor/winhost/powershell.hpp"
#include "support/keyed_sshd.hpp"
#include "support/keys.hpp"
#include "support/powershell_standin.hpp"
#include "support/sandbox_host.hpp"
#include "support/sshd_api_fixture.hpp"
#include "updates/apt_repository.hpp"
#include "updates/update_scheduler.hpp"
#include "engine/modules/updates/updates_module.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/updates/update_rows.hpp"

namespace qor {
namespace {

UpdateSandbox& run_sandbox() {
  static UpdateSandbox made = start_update_sandbox([](const test::SandboxHost& host) -> tl::expected<void, std::string> {
    if (auto ok = host.install_reboot_standin(); !ok) return ok;
    for (const auto& [user, reboot] : {std::pair{"updater", true}, std::pair{"noreboot", false}}) {
      if (auto ok = host.add_user(user, ""); !ok) return ok;
      if (auto ok = restricted_rule(host, user, reboot); !ok) return ok;
      if (auto ok = host.authorize_key(user, test::user_key().public_text); !ok) return ok;
    }
    // An account whose sudo asks for the password it does not have.
    if (auto ok = host.add_user("askpass", ""); !ok) return ok;
    if (auto ok = host.allow_sudo("askpass", true); !ok) return ok;
    return host.authorize_key("askpass", test::user_key().public_text);
  });
  return made;
}

constexpr std::string_view kAptAllText =
    "apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold dist-upgrade";

class UpdateRunMethod : public engine_test::InventoryApiTest {
 protected:
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_TRUE(run_sandbox().host) << run_sandbox().failure;
    InventoryApiTest::SetUp();
    const test::SandboxHost& box = *run_sandbox().host;
    ASSERT_TRUE(box.run(std::string(kDowngrade)).ok());
    engine_test::trust_host_keys(*store(), box.host(), box.port(), box.host_keys());
    key_ = text_of(ok(R"({"cmd":"createCredential","input":{"label":"box key","secret":{"kind":"keyFile","path":)" +
                          quoted(test::user_key().private_path.string()) + "}}}",
                      "credential"),
                   "id");
    host_ = add_box("box", "updater");
    timeline();
  }
  void TearDown() override {
    end_sessions();
    InventoryApiTest::TearDown();
  }

  std::string add_box(const std::string& name, const std::string& admin) {
    const test::SandboxHost& box = *run_sandbox().host;
    const std::string id = text_of(
        ok(R"({"cmd":"createHost","input":)" +
               engine_test::remote_host_input(name, std::nullopt, box.host(), box.port(), admin, key_) + "}",
           "host"),
        "id");
    ok(R"({"cmd":"createAccount","input":)" + account_input(node("host", id), "Updates", admin, key_, "admin") + "}",
       "account");
    return id;
  }

  // The run once it has ended; generous, since a reboot takes seconds. The
  // engine's clock is the manual one. While the host is awaited after its
  // reboot, a second passes at every look, so that the waits between the
  // probes end; before that the clock stays put: the connects and commands
  // of the install and of the reboot itself run against limits on that
  // clock, and a clock running at five times real time would cut short
  // one that a busy machine makes take a few seconds.
  json::Value finished_run(const std::string& run_id) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (;;) {
      json::Value run = ok(R"({"cmd":"getFleetRun","id":)" + quoted(run_id) + "}", "fleetRun");
      if (text_of(*run.find("summary"), "status") != "running") return run;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the run never ended: " << json::to_json(run);
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string output = output_of(run_id, 0);
      if (output.find(" to come back (up to ") != std::string::npos && output.find(" is back after ") == std::string::npos) {
        clock_->advance(std::chrono::seconds(1));
      }
    }
  }
  std::string output_of(const std::string& run_id, int index) {
    return text_of(ok(R"({"cmd":"getFleetOutput","runId":)" + quoted(run_id) + R"(,"index":)" +
                          std::to_string(index) + "}",
                      "fleetOutput"),
                   "output");
  }
  std::string installed(const std::string& package) const {
    return run_sandbox().host->run("dpkg-query -W -f='${Version}' " + package).out;
  }
  json::Value row_of(const std::string& host) {
    const json::Value rows = ok(R"({"cmd":"listHostUpdates"})", "hostUpdates");
    for (const json::Value& row : rows.as_array()) {
      if (text_of(row, "hostId") == host) return row;
    }
    ADD_FAILURE() << "no row for " << host;
    return json::Value();
  }
  const ActivityEntry* last_of(ActivityKind kind) {
    entries_ = activity();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->kind == kind) return &*it;
    }
    return nullptr;
  }

  std::string key_, host_;
  std::vector<ActivityEntry> entries_;
};

TEST_F(UpdateRunMethod, InstallsRebootsWhenRequiredAndPassesItsHealthCheck) {
  const test::SandboxHost& box = *run_sandbox().host;
  ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "]}", "hostUpdates");
  const std::string check = "dpkg-query -W -f='${Version}' qor-demo | grep -qx 2.0";
  ok(R"({"cmd":"setUpdateSettings","node":)" + node("host", host_) + R"(,"settings":{"healthCheck":)" +
         quoted(check) + "}}",
     "updateSettings");
  // The package that needs the reboot is one the run installs.
  ASSERT_TRUE(box.write_file("/run/reboot-required", "*** System restart required ***\n"));
  const std::string boot_before = box.boot_id();
  ASSERT_EQ(boot_before.size(), 36u);

  const std::string input = R"({"hostIds":[)" + quoted(host_) + R"(],"rolling":true})";
  const json::Value preview = ok(R"({"cmd":"previewUpdateRun","input":)" + input + "}", "updatePreview");
  EXPECT_EQ(text_of(preview, "name"), "Install all updates on box");
  EXPECT_EQ(json::to_json(*preview.find("runnable")), "1");
  const json::Value& planned = preview.find("hosts")->as_array().at(0);
  EXPECT_EQ(text_of(planned, "command"), kAptAllText);
  EXPECT_EQ(text_of(planned, "manager"), "apt");
  EXPECT_EQ(json::to_json(*planned.find("problem")), "null");
  EXPECT_EQ(json::to_json(*planned.find("note")), "null");

  const json::Value started = ok(R"({"cmd":"startUpdateRun","input":)" + input + "}", "fleetRun");
  const json::Value& summary = *started.find("summary");
  const std::string run_id = text_of(summary, "id");
  EXPECT_EQ(text_of(summary, "kind"), "updates");
  const json::Value& options = *summary.find("options");
  EXPECT_EQ(text_of(options, "mode"), "rolling");
  EXPECT_EQ(text_of(options, "sudo"), "passwordless");
  EXPECT_EQ(text_of(options, "healthCheck"), check);
  EXPECT_EQ(json::to_json(*options.find("timeoutSecs")), "6300");  // 10 min + 5,400 s + 300 s
  EXPECT_EQ(text_of(started, "text"),
            "Host updates: install all updates; reboot if required; one host at a time, stopping at the first "
            "failure\nbox (apt): " +
                std::string(kAptAllText));
  // Taking part: a second run cannot take the host.
  EXPECT_EQ(failure(R"({"cmd":"startUpdateRun","input":)" + input + "}"),
            error_reply("invalidInput", "none of the chosen hosts can run this: Already in an update run"));

  const json::Value run = finished_run(run_id);
  EXPECT_EQ(text_of(*run.find("summary"), "status"), "succeeded") << json::to_json(run);
  EXPECT_EQ(text_of(run.find("results")->as_array().at(0), "status"), "succeeded");
  const std::string output = output_of(run_id, 0);
  for (const char* line : {"[updates] Installing all updates on box\n", "[updates] Checking what is left\n",
                           "[updates] Rebooting\n", "[updates] Ran reboot\n",
                           "[updates] Waiting for box to come back (up to 10 min)\n", "[updates] box is back after ",
                           "[health check] "}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << " missing from:\n" << output;
  }
  EXPECT_EQ(output.find("@@qor:"), std::string::npos) << output;

  EXPECT_EQ(installed("qor-demo"), "2.0");
  EXPECT_EQ(installed("qor-fix"), "1.1");
  EXPECT_NE(box.boot_id(), boot_before);
  EXPECT_FALSE(box.run("test -e /run/reboot-required").ok());

  const json::Value row = row_of(host_);
  EXPECT_EQ(json::to_json(*row.find("running")), "null");
  const json::Value& last = *row.find("lastRun");
  EXPECT_EQ(text_of(last, "runId"), run_id);
  EXPECT_EQ(text_of(last, "status"), "succeeded");
  EXPECT_EQ(json::to_json(*last.find("installed")), "true");
  EXPECT_EQ(json::to_json(*last.find("rebooted")), "true");
  EXPECT_EQ(json::to_json(*last.find("automatic")), "false");
  EXPECT_EQ(json::to_json(*row.find("status")->find("total")), "0");  // the check after the reboot

  const ActivityEntry* begun = last_of(ActivityKind::UpdateRunStarted);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->summary, "Started update run \"Install all updates on box\" on 1 host");
  const ActivityEntry* host_entry = last_of(ActivityKind::UpdatesInstalled);
  ASSERT_TRUE(host_entry);
  EXPECT_EQ(host_entry->summary.rfind("Installed updates on box, rebooted (back after ", 0), 0u) << host_entry->summary;
  EXPECT_EQ(host_entry->account, std::optional<std::string>("Updates (updater)"));
  const ActivityEntry* ended = last_of(ActivityKind::UpdateRunFinished);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->summary.rfind("Update run \"Install all updates on box\" finished: ", 0), 0u) << ended->summary;
}

TEST_F(UpdateRunMethod, SecurityScopeInstallsOnlyTheSecuritySuiteAndKeepsTheHostUp) {
  const test::SandboxHost& box = *run_sandbox().host;
  const std::string boot_before = box.boot_id();
  const json::Value started =
      ok(R"({"cmd":"startUpdateRun","input":{"hostIds":[)" + quoted(host_) + R"(],"scope":"security","reboot":"never"}})",
         "fleetRun");
  const std::string run_id = text_of(*started.find("summary"), "id");
  EXPECT_EQ(text_of(*started.find("summary"), "name"), "Install security updates on box");
  // Never checked: the manager is not known yet.
  EXPECT_EQ(text_of(started, "text"),
            "Host updates: install security updates; no reboot\nbox (not checked yet): detected on the host");
  const json::Value run = finished_run(run_id);
  EXPECT_EQ(text_of(*run.find("summary"), "status"), "succeeded") << json::to_json(run);
  const std::string output = output_of(run_id, 0);
  EXPECT_NE(output.find("Security updates: qor-fix\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("[updates] Rebooting"), std::string::npos) << output;
  EXPECT_EQ(installed("qor-fix"), "1.1");
  EXPECT_EQ(installed("qor-demo"), "1.0");
  EXPECT_EQ(box.boot_id(), boot_before);
  EXPECT_EQ(json::to_json(*row_of(host_).find("status")->find("total")), "1");
}

// Packages of one test, beside the repository's own: built, the old
// versions installed, the suites indexed again; `undo` removes them.
struct ExtraPackages {
  std::string add, undo;
};
std::string with_tools(std::string_view commands) { return std::string(kRepositoryTools) + std::string(commands); }

// A point release carrying a security fix lists it in both suites; a fix
// whose dependency no suite has is one apt-get -s dist-upgrade keeps back.
const ExtraPackages kSecurityShapes{
    with_tools("mk qor-both 1.0 \"$R/build\"; mk qor-both 1.0.1 \"$R/stable\"; mk qor-both 1.0.1 \"$R/security\"\n"
               "mk qor-broken 1.0 \"$R/build\"; mk qor-broken 1.1 \"$R/security\" 'Depends: qor-missing'\n"
               "dpkg -i \"$R/build/qor-both_1.0_all.deb\" \"$R/build/qor-broken_1.0_all.deb\" >/dev/null\n"
               "index stable; index security\n"),
    with_tools("dpkg --purge qor-both qor-broken >/dev/null\n"
               "rm -f \"$R\"/stable/qor-both_* \"$R\"/security/qor-both_* \"$R\"/security/qor-broken_*\n"
               "index stable; index security\n")};

// What is shown as a security update is what a security run installs: the
// fix in both suites too, and one that cannot be installed now is kept
// back, named, and blocks none of the others.
TEST_F(UpdateRunMethod, SecurityRunInstallsWhatTheCheckCountsAndKeepsBackWhatCannotInstall) {
  const test::SandboxHost& box = *run_sandbox().host;
  ASSERT_TRUE(box.run("sh -s", kSecurityShapes.add, std::chrono::seconds(60)).ok());
  // What apt itself says: both fixes upgradable from a -security suite,
  // the broken one kept back by the upgrade.
  ASSERT_TRUE(box.run("apt-get -q update >/dev/null 2>&1").ok());
  const std::string listed = box.run("apt list --upgradable 2>/dev/null").out;
  EXPECT_NE(listed.find("qor-both/qor-stable,qor-security 1.0.1"), std::string::npos) << listed;
  const std::string simulated = box.run("apt-get -s dist-upgrade").out;
  EXPECT_NE(simulated.find("kept back:\n  qor-broken\n"), std::string::npos) << simulated;

  const json::Value rows = ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "]}", "hostUpdates");
  const json::Value& status = *rows.as_array().at(0).find("status");
  EXPECT_EQ(json::to_json(*status.find("total")), "3") << json::to_json(status);  // qor-demo, qor-fix, qor-both
  EXPECT_EQ(json::to_json(*status.find("security")), "2") << json::to_json(status);

  const json::Value started =
      ok(R"({"cmd":"startUpdateRun","input":{"hostIds":[)" + quoted(host_) + R"(],"scope":"security","reboot":"never"}})",
         "fleetRun");
  const std::string run_id = text_of(*started.find("summary"), "id");
  const json::Value run = finished_run(run_id);
  const std::string output = output_of(run_id, 0);
  const std::string both = installed("qor-both"), broken = installed("qor-broken");
  EXPECT_TRUE(box.run("sh -s", kSecurityShapes.undo, std::chrono::seconds(60)).ok());
  EXPECT_EQ(text_of(run.find("results")->as_array().at(0), "status"), "succeeded") << output;
  EXPECT_NE(output.find("Security updates: qor-both qor-fix\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Kept back, as apt-get dist-upgrade would keep them (held, or a dependency it cannot meet): "
                        "qor-broken\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(installed("qor-fix"), "1.1");
  EXPECT_EQ(both, "1.0.1");
  EXPECT_EQ(broken, "1.0");
  EXPECT_EQ(installed("qor-demo"), "1.0");
  // The check after the install: only the plain update is left.
  EXPECT_NE(output.find("[updates] 1 update\n"), std::string::npos) << output;
}

// A package whose postinst fails: the run fails naming it, and the next
// check reports it as dpkg --audit and apt-get -s dist-upgrade do.
TEST_F(UpdateRunMethod, AFailedPostinstIsNamedAndTheNextCheckReportsIt) {
  const test::SandboxHost& box = *run_sandbox().host;
  const ExtraPackages failing{
      with_tools("mk qor-fail 1.0 \"$R/build\"; mk qor-fail 2.0 \"$R/stable\" '' 'echo qor-fail cannot start >&2; exit 1'\n"
                 "dpkg -i \"$R/build/qor-fail_1.0_all.deb\" >/dev/null; index stable\n"),
      with_tools("dpkg --purge --force-all qor-fail >/dev/null 2>&1; rm -f \"$R\"/stable/qor-fail_*; index stable\n")};
  ASSERT_TRUE(box.run("sh -s", failing.add, std::chrono::seconds(60)).ok());
  const json::Value started =
      ok(R"({"cmd":"startUpdateRun","input":{"hostIds":[)" + quoted(host_) + R"(],"reboot":"never"}})", "fleetRun");
  const std::string run_id = text_of(*started.find("summary"), "id");
  const json::Value run = finished_run(run_id);
  const json::Value& result = run.find("results")->as_array().at(0);
  const std::string audit = box.run("dpkg --audit").out;
  const std::string simulated = box.run("apt-get -s dist-upgrade").out;
  const json::Value rows = ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "]}", "hostUpdates");
  EXPECT_TRUE(box.run("sh -s", failing.undo, std::chrono::seconds(60)).ok());

  EXPECT_EQ(text_of(result, "status"), "error") << output_of(run_id, 0);
  const std::string message = text_of(result, "message");
  EXPECT_EQ(message.rfind("apt-get failed (exit status 100): ", 0), 0u) << message;
  EXPECT_NE(message.find("; dpkg could not finish qor-fail"), std::string::npos) << message;
  EXPECT_NE(audit.find(" qor-fail "), std::string::npos) << audit;
  EXPECT_NE(simulated.find("1 not fully installed or removed."), std::string::npos) << simulated;
  const json::Value& status = *rows.as_array().at(0).find("status");
  EXPECT_EQ(text_of(status, "error"),
            "dpkg left packages not fully installed or removed: qor-fail (dpkg --configure -a finishes them)")
      << json::to_json(status);
}

TEST_F(UpdateRunMethod, AnAccountWhoseRuleAllowsNoRebootFailsTheReboot) {
  const std::string other = add_box("box2", "noreboot");
  const std::string boot_before = run_sandbox().host->boot_id();
  const json::Value started =
      ok(R"({"cmd":"startUpdateRun","input":{"hostIds":[)" + quoted(other) + R"(],"scope":"rebootOnly","reboot":"never"}})",
         "fleetRun");
  EXPECT_EQ(text_of(*started.find("summary"), "name"), "Reboot box2");
  const std::string run_id = text_of(*started.find("summary"), "id");
  const json::Value run = finished_run(run_id);
  EXPECT_EQ(text_of(*run.find("summary"), "status"), "failed");
  const json::Value& result = run.find("results")->as_array().at(0);
  EXPECT_EQ(text_of(result, "status"), "error");
  const std::string refusal = "The admin account may not reboot this host: its sudo rule allows no reboot command.";
  EXPECT_EQ(text_of(result, "message"), refusal);
  EXPECT_EQ(output_of(run_id, 0).find("[updates] Installing"), std::string::npos);
  EXPECT_EQ(run_sandbox().host->boot_id(), boot_before);
  EXPECT_EQ(text_of(*row_of(other).find("lastRun"), "status"), "failed");
  const ActivityEntry* entry = last_of(ActivityKind::HostRebootFailed);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->summary, "Reboot of box2 failed: " + refusal);
  EXPECT_EQ(entry->account, std::optional<std::string>("Updates (noreboot)"));
}

// An `apt` ahead of the real one in the search path whose listing starts
// with names a hostile host could print; then the real listing.
constexpr std::string_view kHostileApt = R"sh(#!/bin/sh
if [ "$1" = list ]; then
  for n in '-oAPT::Get::Show-Versions=1' '*' 'a;touch${IFS}x' '<img src=x onerror=alert(1)>'; do
    printf '%s/qor-security 1.1 all [upgradable from: 1.0]\n' "$n"
  done
fi
exec /usr/bin/apt "$@"
)sh";

// How installs end when apt cannot do all it should: each case changes the
// sandbox, runs one update, and puts the sandbox back.
TEST_F(UpdateRunMethod, InstallsThatAptHindersEndWithTheCause) {
  const test::SandboxHost& box = *run_sandbox().host;
  const std::string askpass = add_box("askpass-box", "askpass");
  ASSERT_TRUE(box.write_file("/run/qor-hostile-apt", kHostileApt));
  const struct {
    std::string name;
    std::string change;
    std::string undo;
    std::string host;
    std::string scope;
    std::string status;
    std::string message;  // the start of the host's message; empty for none
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    std::string demo, fix;  // the versions afterwards
  } cases[] = {
      // By hand, apt-get dist-upgrade installs from the sources that work.
      {"a source that is gone", "echo 'deb [trusted=yes] file:/srv/gone ./' >/etc/apt/sources.list.d/gone.list",
       "rm /etc/apt/sources.list.d/gone.list", host_, "all", "succeeded", "",
       {"Not every package list could be refreshed (apt-get update exit status 100)",
        "[updates] The check failed: apt-get update failed (exit status 100): E: Failed to fetch file:/srv/gone/"},
       {}, "2.0", "1.1"},
      {"an interrupted dpkg", "mkdir -p /var/lib/dpkg/updates && echo x >/var/lib/dpkg/updates/0001",
       "rm /var/lib/dpkg/updates/0001", host_, "all", "error",
       "apt-get failed (exit status 100): E: dpkg was interrupted, you must manually run '", {}, {}, "1.0", "1.0"},
      {"sudo that asks for a password", "true", "true", askpass, "all", "error",
       "The admin account could not run apt through sudo: sudo: a password is required", {},
       {"sudo does not pass DEBIAN_FRONTEND"}, "1.0", "1.0"},
      // Each hostile word stays one argument that is no package name: no
      // option taken (the versions would show), no pattern matched against
      // the home folder's files, no command run.
      {"hostile package names",
       "install -m 0755 /run/qor-hostile-apt /usr/local/bin/apt && touch /home/updater/qor-demo",
       "rm -f /usr/local/bin/apt /home/updater/qor-demo", host_, "security", "succeeded", "",
       // The last, with blanks in its name, is no row of the listing at all.
       {"Not installing what are not package names: -oAPT::Get::Show-Versions=1 * a;touch${IFS}x\n",
        "Security updates: qor-fix\n"},
       {"(1.0 => 1.1)", "Unable to locate"}, "1.0", "1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(box.run(c.change).ok());
    const json::Value started = ok(R"({"cmd":"startUpdateRun","input":{"hostIds":[)" + quoted(c.host) +
                                       R"(],"scope":)" + quoted(c.scope) + R"(,"reboot":"never"}})",
                                   "fleetRun");
    const std::string run_id = text_of(*started.find("summary"), "id");
    const json::Value run = finished_run(run_id);
    const json::Value& result = run.find("results")->as_array().at(0);
    const std::string output = output_of(run_id, 0);
    EXPECT_TRUE(box.run(c.undo).ok());
    EXPECT_EQ(text_of(result, "status"), c.status) << output;
    EXPECT_EQ(text_of(result, "message").rfind(c.message, 0), 0u) << text_of(result, "message");
    for (const std::string& line : c.shown) EXPECT_NE(output.find(line), std::string::npos) << line << " in:\n" << output;
    for (const std::string& line : c.not_shown) EXPECT_EQ(output.find(line), std::string::npos) << line << " in:\n" << output;
    EXPECT_EQ(installed("qor-demo"), c.demo);
    EXPECT_EQ(installed("qor-fix"), c.fix);
    EXPECT_FALSE(box.run("test -e /home/updater/x || test -e /x").ok());
    ASSERT_TRUE(box.run(std::string(kDowngrade)).ok());
  }
}

// The same lock apt takes, an fcntl lock, held until the test lets go, as
// unattended-upgrades would hold it. The holder's own bound is far past any
// test's length, so that a slow machine never sees the lock go early; the
// fixture lets go at its end whatever happened.
void hold_dpkg_lock(const test::SandboxHost& box) {
  const std::string holder =
      "import fcntl, os, time\n"
      "f = open('/var/lib/dpkg/lock-frontend', 'w')\n"
      "fcntl.lockf(f, fcntl.LOCK_EX)\n"
      "open('/run/qor-locked', 'w').close()\n"
      "end = time.time() + 900\n"
      "while not os.path.exists('/run/qor-unlock') and time.time() < end: time.sleep(0.05)\n";
  ASSERT_TRUE(box.write_file("/run/qor-holder.py", holder));
  ASSERT_TRUE(box.run("rm -f /run/qor-locked /run/qor-unlock; python3 /run/qor-holder.py >/dev/null 2>&1 &").ok());
  ASSERT_TRUE(box.run("for i in $(seq 600); do [ -e /run/qor-locked ] && exit 0; sleep 0.05; done; exit 1", {},
                      std::chrono::seconds(60))
                  .ok());
}

class LockedInstall : public UpdateRunMethod {
 protected:
  void TearDown() override {
    if (run_sandbox().host) (void)run_sandbox().host->run("touch /run/qor-unlock");
    UpdateRunMethod::TearDown();
  }
  // An install of everything, started while the lock is held; returns
  // once it waits for the lock.
  std::string start_waiting_install() {
    hold_dpkg_lock(*run_sandbox().host);
    const json::Value started =
        ok(R"({"cmd":"startUpdateRun","input":{"hostIds":[)" + quoted(host_) + R"(],"reboot":"never"}})", "fleetRun");
    const std::string run_id = text_of(*started.find("summary"), "id");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (output_of(run_id, 0).find(kWaiting) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      const json::Value run = ok(R"({"cmd":"getFleetRun","id":)" + quoted(run_id) + "}", "fleetRun");
      if (text_of(*run.find("summary"), "status") != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return run_id;
  }
  static constexpr std::string_view kWaiting = "Could not get lock /var/lib/dpkg/lock-frontend. It is held by process ";
};

// While another process holds dpkg's lock, the install waits for it, then
// installs.
TEST_F(LockedInstall, AnInstallWaitsForTheDpkgLock) {
  const test::SandboxHost& box = *run_sandbox().host;
  const std::string run_id = start_waiting_install();
  const std::string waiting(kWaiting);
  EXPECT_EQ(installed("qor-demo"), "1.0");  // nothing installed while the lock is held
  ASSERT_TRUE(box.run("touch /run/qor-unlock").ok());
  const json::Value run = finished_run(run_id);
  const std::string output = output_of(run_id, 0);
  EXPECT_EQ(text_of(run.find("results")->as_array().at(0), "status"), "succeeded") << output;
  EXPECT_NE(output.find("Waiting for cache lock: " + waiting), std::string::npos) << output;
  EXPECT_EQ(installed("qor-demo"), "2.0");
}

// A run that stops following its install (cancelled here; an app killed
// or a connection lost alike) leaves the install running on the host: it
// finishes there, and the next check tells the host's last run so.
TEST_F(LockedInstall, AnInstallOutlivesTheRunThatStartedIt) {
  const test::SandboxHost& box = *run_sandbox().host;
  const std::string run_id = start_waiting_install();
  ok(R"({"cmd":"cancelFleetRun","id":)" + quoted(run_id) + "}", "unit");
  const json::Value run = finished_run(run_id);
  EXPECT_EQ(text_of(*run.find("summary"), "status"), "cancelled") << json::to_json(run);
  EXPECT_EQ(installed("qor-demo"), "1.0");
  ASSERT_TRUE(box.run("touch /run/qor-unlock").ok());
  // Its exit status lands beside its output when it ends; a version read
  // before could be dpkg's unpacking half-way.
  ASSERT_TRUE(box.run("for i in $(seq 600); do [ -e /home/updater/.qor-updates/rc ] && exit 0; sleep 0.1; done; exit 1",
                      {}, std::chrono::seconds(90))
                  .ok())
      << box.run("ls -la /home/updater/.qor-updates; tail -n 20 /home/updater/.qor-updates/*").out;
  EXPECT_EQ(box.run("cat /home/updater/.qor-updates/rc").out, "0\n");
  EXPECT_EQ(installed("qor-demo"), "2.0");
  EXPECT_EQ(installed("qor-fix"), "1.1");
  // Private: the folder is the admin account's alone.
  EXPECT_EQ(box.run("stat -c '%a %U' /home/updater/.qor-updates").out, "700 updater\n");

  const json::Value rows = ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "]}", "hostUpdates");
  const json::Value& last = *rows.as_array().at(0).find("lastRun");
  EXPECT_NE(text_of(last, "message").find("the install went on on the host and finished"), std::string::npos)
      << json::to_json(last);
  EXPECT_EQ(json::to_json(*last.find("installed")), "true");
  // Reported once: the next check leaves the message as it is.
  const json::Value again = ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "]}", "hostUpdates");
  EXPECT_EQ(json::to_json(*again.as_array().at(0).find("lastRun")), json::to_json(last));
}

TEST_F(UpdateRunMethod, RequestsThatCannotRunAreRefused) {
  const std::string bare = add_host("bare");
  const std::string group = add_group("empty");
  const std::string only_bare = R"({"hostIds":[)" + quoted(bare) + "]}";
  const json::Value preview = ok(R"({"cmd":"previewUpdateRun","input":)" + only_bare + "}", "updatePreview");
  EXPECT_EQ(json::to_json(*preview.find("runnable")), "0");
  EXPECT_EQ(text_of(preview.find("hosts")->as_array().at(0), "problem"),
            "No admin account: set up an admin account first");
  const struct {
    std::string input;
    std::string error;
  } cases[] = {
      {only_bare, error_reply("invalidInput",
                              "none of the chosen hosts can run this: No admin account: set up an admin account first")},
      {R"({"groupId":)" + quoted(group) + "}", error_reply("invalidInput", "choose at least one host")},
      {R"({"groupId":)" + quoted(Uuid::v4().to_string()) + "}", error_reply("notFound", "not found: group")},
      {"{}", error_reply("invalidInput", "choose at least one host")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(R"({"cmd":"startUpdateRun","input":)" + c.input + "}"), c.error) << c.input;
  }
  // The same host twice is planned once; a named host and its group each
  // once, the run named after the group.
  const std::string grouped = add_group("web");
  const ApiOutcome moved =
      call(R"({"cmd":"moveNode","node":)" + node("host", host_) + R"(,"parent":)" + quoted(grouped) + R"(,"index":0})");
  ASSERT_NE(moved.form, ApiOutcome::Form::Error) << moved.json;
  const json::Value twice = ok(R"({"cmd":"previewUpdateRun","input":{"hostIds":[)" + quoted(host_) + "," +
                                   quoted(host_) + R"(],"groupId":)" + quoted(grouped) + "}}",
                               "updatePreview");
  EXPECT_EQ(twice.find("hosts")->as_array().size(), 1u);
  EXPECT_EQ(text_of(twice, "name"), "Install all updates on web");
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// The 60-second pass on the manual clock, in Berlin on the night its
// clocks go back (2024-10-27, 03:00 CEST becomes 02:00 CET). A window
// from 02:30 opens at the first of the two 02:30s, 00:30 UTC, an hour
// before a reading in winter time would open it.
class AutomaticUpdates : public UpdateRunMethod {
 protected:
  static constexpr std::int64_t kNightStartMs = 1'729'987'200'000;  // 2024-10-27T00:00:00Z, 02:00 CEST
  AutomaticUpdates() {
    clock_ = std::make_shared<ManualClock>(ManualClock::system_time_point(std::chrono::milliseconds(kNightStartMs)));
  }
  void SetUp() override {
    UpdateRunMethod::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    set_settings([](AppSettings& s) { s.auto_lock_minutes = 0; });
    UpdatesModule& updates = core().module<UpdatesModule>();
    updates.registries().set_zone("Europe/Berlin");
  }
  // The task the module starts with the engine's background tasks, as one
  // the fixture stops: its first pass runs at once, the next at every
  // minute of the manual clock. Started once the test's settings are in
  // place, so that no pass reads the host under the defaults. The clock
  // stays put until that first pass has checked the host: a minute moved
  // under a check still connecting would run out its connect limit.
  void start_passes() {
    UpdatesModule& updates = core().module<UpdatesModule>();
    spawn_background(update_schedule_task(updates.ports(), updates.registries_handle()));
    wait_until_checked(clock_->system_ms());
  }
  // A pass: the next tick, then until the host was checked at `after`
  // or later and is no longer busy.
  void pass_until_checked(std::int64_t after_ms) {
    clock_->advance(kUpdatePassPeriod);
    wait_until_checked(after_ms);
  }
  void wait_until_checked(std::int64_t after_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    json::Value row;
    while (std::chrono::steady_clock::now() < give_up) {
      row = row_of(host_);
      const json::Value* status = row.find("status");
      if (status && !status->is_null() && text_of(row, "checking") != "true" &&
          json::to_json(*status->find("checkedAtMs")) >= std::to_string(after_ms)) {
        ASSERT_TRUE(status->find("error") == nullptr || status->find("error")->is_null()) << json::to_json(row);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the pass never checked the host: " << json::to_json(row);
  }
  json::Value runs() { return *ok(R"({"cmd":"listFleetRuns"})", "fleetRuns").find("runs"); }
};

TEST_F(AutomaticUpdates, StartsInTheWindowOfAClockChangeNight) {
  ok(R"({"cmd":"setUpdateSettings","node":)" + node("host", host_) +
         R"(,"settings":{"mode":"all","window":{"days":["sun"],"startMinute":150,"endMinute":240}}})",
     "updateSettings");
  start_passes();
  // 00:00 UTC, 02:00 summer time: checked (never before), outside the
  // window; a minute on, still outside it.
  pass_until_checked(kNightStartMs);
  EXPECT_EQ(runs().as_array().size(), 0u);
  EXPECT_EQ(text_of(row_of(host_), "notice"), "Install waits for the maintenance window");
  EXPECT_EQ(json::to_json(*row_of(host_).find("nextWindowMs")), std::to_string(kNightStartMs + 30 * 60'000));
  const ActivityEntry* checked = last_of(ActivityKind::UpdatesChecked);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->summary, "Checked box for updates: 2 updates (1 security)");

  // 00:31 UTC, 02:31 summer time: in the window; one automatic run.
  clock_->advance(std::chrono::minutes(29));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (runs().as_array().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(runs().as_array().size(), 1u);
  const std::string run_id = text_of(runs().as_array()[0], "id");
  EXPECT_EQ(text_of(runs().as_array()[0], "name"), "Automatic updates on box");
  const json::Value run = finished_run(run_id);
  EXPECT_EQ(text_of(*run.find("summary"), "status"), "succeeded") << json::to_json(run);
  EXPECT_EQ(installed("qor-demo"), "2.0");
  const json::Value row = row_of(host_);
  EXPECT_EQ(json::to_json(*row.find("lastRun")->find("automatic")), "true");
  const ActivityEntry* begun = last_of(ActivityKind::UpdateRunStarted);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->summary, "Started automatic update run \"Automatic updates on box\" on 1 host");

  // The same occurrence of the window starts nothing more.
  ASSERT_TRUE(run_sandbox().host->run(std::string(kDowngrade)).ok());
  clock_->advance(kUpdatePassPeriod);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(runs().as_array().size(), 1u);
}

// A last run the program left running (no such run is registered) reads
// interrupted after the next unlock; the row of a deleted host goes.
TEST_F(AutomaticUpdates, UnlockMarksRunsTheProgramLeftBehind) {
  HostUpdateState state;
  state.last_run = HostUpdateRun{Uuid::v4(), FleetRunStatus::Running, true, false, std::nullopt, std::nullopt, false};
  ASSERT_TRUE(put_update_state(*store(), uuid(host_), state));
  const Uuid gone = Uuid::v4();
  ASSERT_TRUE(put_update_state(*store(), gone, state));
  lock_vault();
  ok(R"({"cmd":"vaultUnlock","password":"quick password"})", "vaultStatus");
  const json::Value row = row_of(host_);
  const json::Value& last = *row.find("lastRun");
  EXPECT_EQ(text_of(last, "status"), "interrupted");
  EXPECT_EQ(text_of(last, "message"), "The app closed during the run");
  auto states = all_update_states(*store());
  ASSERT_TRUE(states);
  EXPECT_FALSE(states->contains(gone));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// A Windows host as far as the command runner can tell: the stand-in
// account answers the platform probe as PowerShell and the check with a
// recorded search. The check goes out as the Windows Update script and its
// markers come back as the host's pending updates.
TEST_F(UpdateRunMethod, ChecksAWindowsHostThroughWindowsUpdate) {
  auto standin = test::PowerShellStandIn::install(*run_sandbox().host, "winup", test::StandInShell::powershell,
                                                  std::string(powershell_bootstrap()), test::user_key().public_text);
  ASSERT_TRUE(standin) << standin.error();
  ASSERT_TRUE(standin->record(
      {"@@qor:name Windows Server 2022 (build 20348.2113)\r\n@@qor:manager windows-update\r\n@@qor:bootid reg:7\r\n"
       "@@qor:elevated 1\r\n@@qor:rebootstate cbs=1 wu=0 sysinfo=0 pfro=0\r\n"
       "@@qor:upd KB5032198\t1\tImportant\tSecurity Updates\t100\t0\tid-1\tCumulative Update (KB5032198)\r\n"
       "@@qor:upd \t0\t\tUpdates\t100\t0\tid-2\tDriver-free update\r\n@@qor:optional 0\r\n@@qor:searched 2\r\n"
       "@@qor:done \r\n",
       "", 0}));
  const std::string win = add_box("win", "winup");
  const json::Value rows = ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(win) + "]}", "hostUpdates");
  const json::Value& row = rows.as_array().at(0);
  EXPECT_EQ(text_of(row, "manager"), "windowsUpdate");
  EXPECT_EQ(json::to_json(*row.find("status")->find("total")), "2");
  EXPECT_EQ(json::to_json(*row.find("status")->find("security")), "1");
  EXPECT_EQ(json::to_json(*row.find("status")->find("rebootRequired")), "true");
  EXPECT_EQ(standin->last_script(), windows_check_script());
  const json::Value preview = ok(R"({"cmd":"previewUpdateRun","input":{"hostIds":[)" + quoted(win) + "]}}", "updatePreview");
  EXPECT_EQ(text_of(preview.find("hosts")->as_array().at(0), "command"),
            "Windows Update Agent (one-time SYSTEM task): download and install all updates (no drivers, previews or "
            "feature updates)");
}

}  // namespace
}  // namespace qor
