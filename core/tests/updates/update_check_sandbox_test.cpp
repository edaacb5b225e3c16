// The check script against real apt on a sandbox host: a local repository
// the test builds (two packages, one from a "-security" suite) with the old
// versions installed, read by an account whose sudo needs no password and
// by one without sudo. Nothing here touches this machine's packages: every
// command runs inside the sandbox's overlay.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <string>

#include "core/inventory_fixture.hpp"
#include "qor/updates/update_checker.hpp"
#include "support/sshd_api_fixture.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/keyed_sshd.hpp"
#include "support/keys.hpp"
#include "support/sandbox_host.hpp"
#include "updates/apt_repository.hpp"

namespace qor {
namespace {

UpdateSandbox& sandbox() {
  static UpdateSandbox made = start_update_sandbox([](const test::SandboxHost& host) -> tl::expected<void, std::string> {
    if (auto ok = host.add_user("updater", ""); !ok) return ok;
    if (auto ok = host.allow_sudo("updater", false); !ok) return ok;
    if (auto ok = host.add_user("nosudo", ""); !ok) return ok;
    for (const char* user : {"updater", "nosudo"}) {
      if (auto ok = host.authorize_key(user, test::user_key().public_text); !ok) return ok;
    }
    return {};
  });
  return made;
}

class UpdateCheckSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_TRUE(sandbox().host) << sandbox().failure;
  }
  // The check script as `user` logs in with it: a plain shell reading it.
  static PosixCheckResult check_as(const std::string& user) {
    const auto run = sandbox().host->run("su -s /bin/sh " + user + " -c 'sh -s'", posix_check_script(),
                                         std::chrono::seconds(120));
    EXPECT_FALSE(run.timed_out);
    return check_updates(run.out, run.err, run.exit_code);
  }
};

TEST_F(UpdateCheckSandbox, ListsTheRepositorysNewerPackagesWithSecurityMarked) {
  const PosixCheckResult result = check_as("updater");
  ASSERT_FALSE(result.outcome.error) << *result.outcome.error;
  EXPECT_EQ(result.outcome.manager, PackageManager::Apt);
  EXPECT_TRUE(result.outcome.os);
  EXPECT_EQ(result.boot_id.size(), 36u);
  ASSERT_EQ(result.outcome.packages.size(), 2u);
  EXPECT_EQ(json::to_json(result.outcome.packages[0]),
            R"({"name":"qor-demo","current":"1.0","available":"2.0","security":false,"origin":"qor-stable"})");
  EXPECT_EQ(json::to_json(result.outcome.packages[1]),
            R"({"name":"qor-fix","current":"1.0","available":"1.1","security":true,"origin":"qor-security"})");
  EXPECT_EQ(result.outcome.security, 1u);
  EXPECT_FALSE(result.outcome.reboot_required);

  ASSERT_TRUE(sandbox().host->write_file("/var/run/reboot-required", "*** System restart required ***\n"));
  ASSERT_TRUE(sandbox().host->write_file("/var/run/reboot-required.pkgs", "linux-image-amd64\n"));
  EXPECT_TRUE(check_as("updater").outcome.reboot_required);
  sandbox().host->run("rm -f /var/run/reboot-required /var/run/reboot-required.pkgs");
}

TEST_F(UpdateCheckSandbox, AnAccountWithoutSudoIsToldWhy) {
  const PosixCheckResult result = check_as("nosudo");
  ASSERT_TRUE(result.outcome.error);
  EXPECT_EQ(result.outcome.error->rfind("The admin account could not run apt through sudo: sudo: ", 0), 0u)
      << *result.outcome.error;
  EXPECT_TRUE(result.outcome.packages.empty());
  EXPECT_EQ(result.outcome.manager, PackageManager::Apt);
}

// What apt reports, read as the check reads it: each case changes the
// sandbox, checks, and puts the sandbox back.
TEST_F(UpdateCheckSandbox, AptsFailuresAreReportedWithTheirCause) {
  const struct {
    std::string name;
    std::string change;
    std::string undo;
    std::string error;  // the start of the error; empty for none
    std::vector<std::string> packages;
  } cases[] = {
      {"a source that is gone", "echo 'deb [trusted=yes] file:/srv/gone ./' >/etc/apt/sources.list.d/gone.list",
       "rm /etc/apt/sources.list.d/gone.list",
       "apt-get update failed (exit status 100): E: Failed to fetch file:/srv/gone/./Packages", {}},
      // Nothing listens there: apt only warns and keeps the old lists. It
      // tries once, not again after 1, 2 and 4 seconds.
      {"a source that refuses",
       "echo 'deb [trusted=yes] http://127.0.0.1:9/ ./' >/etc/apt/sources.list.d/refused.list && "
       "echo 'Acquire::Retries \"0\";' >/etc/apt/apt.conf.d/99retries",
       "rm /etc/apt/sources.list.d/refused.list /etc/apt/apt.conf.d/99retries",
       "apt-get update could not refresh every package list: W: Failed to fetch http://127.0.0.1:9/", {}},
      {"a held package", "apt-mark hold qor-demo >/dev/null", "apt-mark unhold qor-demo >/dev/null", "", {"qor-fix"}},
      {"an interrupted dpkg", "mkdir -p /var/lib/dpkg/updates && echo x >/var/lib/dpkg/updates/0001",
       "rm /var/lib/dpkg/updates/0001",
       "apt-get check failed (exit status 100): E: dpkg was interrupted, you must manually run '",
       {}},
      // Its postinst failed: nothing to list, yet not up to date.
      {"a half-configured package",
       std::string(kRepositoryTools) + "mk qor-fail 1.0 \"$R/build\" '' 'exit 1'\n"
                                       "dpkg -i \"$R/build/qor-fail_1.0_all.deb\" >/dev/null 2>&1 || true",
       "dpkg --purge --force-all qor-fail >/dev/null 2>&1",
       "dpkg left packages not fully installed or removed: qor-fail (dpkg --configure -a finishes them)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sandbox().host->run(c.change).ok());
    const PosixCheckResult result = check_as("updater");
    EXPECT_TRUE(sandbox().host->run(c.undo).ok());
    if (c.error.empty()) {
      EXPECT_FALSE(result.outcome.error) << *result.outcome.error;
      std::vector<std::string> names;
      for (const PendingPackage& p : result.outcome.packages) names.push_back(p.name);
      EXPECT_EQ(names, c.packages);
    } else {
      ASSERT_TRUE(result.outcome.error);
      EXPECT_EQ(result.outcome.error->rfind(c.error, 0), 0u) << *result.outcome.error;
    }
  }
  // Put back, the lists are whole again.
  EXPECT_FALSE(check_as("updater").outcome.error);
}

// The same check over SSH, as the engine runs it: the script through the
// remote runner on a pooled connection of the login.
TEST_F(UpdateCheckSandbox, RunsOverAnSshLogin) {
  test::SshEnv env;
  env.trust(sandbox().host->endpoint());
  const auto check = [&](const std::string& user) {
    return env.run(run_posix_update_check(
        RemoteTarget{env.pool, env.context, test::spec_for(sandbox().host->endpoint(user), user + "@sandbox")}));
  };
  const PosixCheckResult result = check("updater");
  ASSERT_FALSE(result.outcome.error) << *result.outcome.error;
  ASSERT_EQ(result.outcome.packages.size(), 2u);
  EXPECT_EQ(result.outcome.security, 1u);
  const PosixCheckResult refused = check("nosudo");
  ASSERT_TRUE(refused.outcome.error);
  EXPECT_NE(refused.outcome.error->find("could not run apt through sudo"), std::string::npos) << *refused.outcome.error;
}

// checkUpdates through the request path: the host's admin account logs in
// to the sandbox over SSH, the check's findings land in the stored state,
// the row, the health summary and the activity history.
class CheckUpdatesMethod : public engine_test::InventoryApiTest {
 protected:
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_TRUE(sandbox().host) << sandbox().failure;
    InventoryApiTest::SetUp();
    const test::SandboxHost& box = *sandbox().host;
    engine_test::trust_host_keys(*store(), box.host(), box.port(), box.host_keys());
    const std::string key = text_of(
        ok(R"({"cmd":"createCredential","input":{"label":"box key","secret":{"kind":"keyFile","path":)" +
               quoted(test::user_key().private_path.string()) + "}}}",
           "credential"),
        "id");
    host_ = text_of(ok(R"({"cmd":"createHost","input":)" +
                           engine_test::remote_host_input("box", std::nullopt, box.host(), box.port(), "nosudo", key) +
                           "}",
                       "host"),
                    "id");
    bare_ = add_host("bare");
    ok(R"({"cmd":"createAccount","input":)" +
           account_input(node("host", host_), "Updates", "updater", key, "admin") + "}",
       "account");
    timeline();
  }
  // The pooled login goes before the engine.
  void TearDown() override {
    end_sessions();
    InventoryApiTest::TearDown();
  }
  std::string host_, bare_;
};

TEST_F(CheckUpdatesMethod, ChecksTheNamedHostAsItsAdminAccount) {
  const json::Value rows = ok(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "]}", "hostUpdates");
  ASSERT_EQ(rows.as_array().size(), 1u);
  const json::Value& row = rows.as_array()[0];
  EXPECT_EQ(text_of(row, "manager"), "apt");
  EXPECT_EQ(json::to_json(*row.find("account")),
            R"({"accountId":)" + json::to_json(*row.find("account")->find("accountId")) +
                R"(,"label":"Updates","username":"updater"})");
  const json::Value& status = *row.find("status");
  EXPECT_EQ(json::to_json(*status.find("total")), "2");
  EXPECT_EQ(json::to_json(*status.find("security")), "1");
  EXPECT_EQ(json::to_json(*status.find("error")), "null");
  EXPECT_EQ(json::to_json(*row.find("checking")), "false");

  const json::Value pending = ok(R"({"cmd":"getPendingUpdates","hostIds":[)" + quoted(host_) + "]}", "pendingUpdates");
  EXPECT_NE(json::to_json(pending).find(R"("name":"qor-fix","current":"1.0","available":"1.1","security":true)"),
            std::string::npos);
  const std::vector<ActivityEntry> entries = activity();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().kind, ActivityKind::UpdatesChecked);
  EXPECT_EQ(entries.back().summary, "Checked box for updates: 2 updates (1 security)");
  EXPECT_EQ(entries.back().account, "Updates (updater)");
  const Events events = timeline();
  EXPECT_EQ(std::count(events.begin(), events.end(), "hostUpdatesChanged"), 2);  // checking, then done

  const json::Value listed = ok(R"({"cmd":"listHostUpdates"})", "hostUpdates");
  ASSERT_EQ(listed.as_array().size(), 2u);
  for (const json::Value& r : listed.as_array()) {
    if (text_of(r, "hostId") != bare_) continue;
    EXPECT_EQ(text_of(r, "problem"), "noAdminAccount");
    EXPECT_EQ(text_of(r, "notice"), "Set up an admin account to check for updates");
    EXPECT_EQ(json::to_json(*r.find("nextCheckMs")), "null");
  }
}

TEST_F(CheckUpdatesMethod, RefusesHostsItCannotCheckBeforeCheckingAny) {
  EXPECT_EQ(failure(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "," + quoted(bare_) + "]}"),
            error_reply("invalidInput", "bare has no admin account; set one up to check for updates"));
  EXPECT_EQ(failure(R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + "," +
                    quoted(Uuid::v4().to_string()) + "]}"),
            error_reply("notFound", "not found: host"));
  EXPECT_TRUE(activity().empty() || activity().back().kind != ActivityKind::UpdatesChecked);
  // No ids: every host with an account whose mode is not off, here only box.
  ok(R"({"cmd":"setUpdateSettings","node":)" + node("host", host_) + R"(,"settings":{"mode":"off"}})",
     "updateSettings");
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"checkUpdates"})", "hostUpdates")), "[]");
}

// A check whose login waits on the user (here for an unknown host key) is
// a check in progress: its row says so before the login, and a second
// check of the host ends at once instead of waiting behind the first.
TEST_F(CheckUpdatesMethod, AHostWhoseLoginWaitsOnAQuestionIsBeingChecked) {
  const json::Value known_hosts = ok(R"({"cmd":"listKnownHosts"})", "knownHosts");
  for (const json::Value& known : known_hosts.as_array()) {
    ok(R"({"cmd":"deleteKnownHost","id":)" + quoted(text_of(known, "id")) + "}", "unit");
  }
  engine_test::EventLog events(core().events());
  const std::string check = R"({"cmd":"checkUpdates","hostIds":[)" + quoted(host_) + R"(],"origin":"main"})";
  auto first = std::async(std::launch::async, [&] { return ok(check, "hostUpdates"); });

  std::string prompt;
  std::vector<std::string> rows;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (prompt.empty() && std::chrono::steady_clock::now() < give_up) {
    for (const Event& event : events.drain()) {
      if (event.kind() == EventKind::HostUpdatesChanged) rows.push_back(event_json(event));
      if (event.kind() != EventKind::Prompt) continue;
      auto parsed = json::parse(event_json(event));
      ASSERT_TRUE(parsed);
      prompt = text_of(*parsed->find("data"), "id");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(prompt.empty()) << "the login never asked about the host key";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(R"("checking":true)"), std::string::npos) << rows[0];
  const json::Value listed = ok(R"({"cmd":"listHostUpdates"})", "hostUpdates");
  for (const json::Value& row : listed.as_array()) {
    if (text_of(row, "hostId") == host_) {
      EXPECT_EQ(json::to_json(*row.find("checking")), "true");
    }
  }

  auto second = std::async(std::launch::async, [&] { return ok(check, "hostUpdates"); });
  const bool ended = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the second check waited for the first";
  if (ended) {
    const json::Value again = second.get();
    ASSERT_EQ(again.as_array().size(), 1u);
    EXPECT_EQ(text_of(again.as_array()[0], "hostId"), host_);
    EXPECT_EQ(json::to_json(*again.as_array()[0].find("checking")), "true");
  }

  ok(R"({"cmd":"respondPrompt","id":)" + quoted(prompt) + R"(,"response":{"kind":"hostKey","accept":false}})", "unit");
  const json::Value done = first.get();
  ASSERT_EQ(done.as_array().size(), 1u);
  EXPECT_EQ(json::to_json(*done.as_array()[0].find("checking")), "false");
  EXPECT_EQ(text_of(*done.as_array()[0].find("status"), "error").rfind("Host key rejected: ", 0), 0u)
      << json::to_json(done);
}

}  // namespace
}  // namespace qor
