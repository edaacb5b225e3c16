// The engine's side of terminal sessions: the connect contexts it hands out,
// the activity its session observer records, and what locking the vault
// does to open sessions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qor/activity/activity_rows.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/store/store.hpp"
#include "support/api_fixture.hpp"
#include "support/net.hpp"
#include "support/process.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;

class SessionWiring : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    unlock_quick_vault();
  }

  void TearDown() override {
    end_sessions();
    ApiTest::TearDown();
  }

  std::vector<ActivityEntry> activity() {
    auto store = core().store();
    EXPECT_TRUE(store);
    if (!store) return {};
    auto page = query_activity(**store, ActivityQuery{});
    EXPECT_TRUE(page) << page.error().debug();
    if (!page) return {};
    return {page->entries.rbegin(), page->entries.rend()};
  }

  // A quick session to a loopback port nobody listens on: it fails at once
  // and stays listed in state failed.
  Uuid open_failing_session() {
    auto port = test::pick_free_port("127.0.0.1");
    EXPECT_TRUE(port);
    auto info = resolve_session_target(core(), SessionTarget::quick("nobody", "127.0.0.1", port ? *port : 1), 80, 24);
    EXPECT_TRUE(info) << info.error().debug();
    const Uuid id = info ? info->id : Uuid();
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto now = core().sessions().info_of(id);
          return now && std::holds_alternative<SessionState::Failed>(now->state.state);
        },
        20s));
    return id;
  }

  bool removed(const Uuid& id) {
    return test::wait_until([&] { return !core().sessions().info_of(id); }, 20s);
  }
};

TEST_F(SessionWiring, ConnectContextsCarryTheKeepaliveSettingAndTheirOrigin) {
  struct Case {
    std::uint32_t setting;
    std::chrono::seconds keepalive;
  };
  for (const Case c : {Case{0, 5s}, Case{5, 5s}, Case{30, 30s}}) {
    set_settings([&](AppSettings& settings) { settings.keepalive_seconds = c.setting; });
    auto request = core().ssh_context(std::string("main"));
    ASSERT_TRUE(request) << request.error().debug();
    EXPECT_EQ(request->keepalive, c.keepalive) << c.setting;
    EXPECT_EQ(request->origin, std::optional<std::string>("main"));
    EXPECT_FALSE(request->session_id);
    EXPECT_NE(request->host_keys, nullptr);
    EXPECT_NE(request->login, nullptr);

    const Uuid session = Uuid::v4();
    auto attempt = core().session_connector()(session);
    ASSERT_TRUE(attempt) << attempt.error().debug();
    EXPECT_EQ(attempt->ssh.keepalive, c.keepalive) << c.setting;
    EXPECT_EQ(attempt->ssh.session_id, session);
    EXPECT_FALSE(attempt->ssh.origin);
    // Sessions share the engine's one pool.
    EXPECT_EQ(attempt->pool, core().connection_pool());
    EXPECT_NE(attempt->pool, nullptr);
  }

  core().lock();
  auto request = core().ssh_context(std::nullopt);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message(), "the vault is locked");
  auto attempt = core().session_connector()(Uuid::v4());
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().message(), "the vault is locked");
}

TEST_F(SessionWiring, TheObserverRecordsConnectedPeriodsUnderTheSessionsLabel) {
  const SessionObserver observer = session_event_sink(core().weak());
  SessionInfo saved;
  saved.id = Uuid::v4();
  saved.host_id = Uuid::v4();
  saved.target = SessionTarget::host(*saved.host_id);
  saved.title = "web-1";
  saved.username = "deploy";
  saved.account_label = "Deploy";
  SessionInfo quick;
  quick.id = Uuid::v4();
  quick.target = SessionTarget::quick("root", "10.0.0.7", 22);
  quick.title = "root@10.0.0.7";
  quick.username = "root";

  observer(saved, SessionEvent{SessionEvent::Connected{}});
  ASSERT_TRUE(test::wait_until([&] { return activity().size() == 1; }, 60s));
  observer(saved, SessionEvent{SessionEvent::Ended{std::chrono::seconds(754) + std::chrono::milliseconds(321)}});
  ASSERT_TRUE(test::wait_until([&] { return activity().size() == 2; }, 60s));
  observer(quick, SessionEvent{SessionEvent::Ended{std::chrono::seconds(3725)}});
  ASSERT_TRUE(test::wait_until([&] { return activity().size() == 3; }, 60s));
  // The sudo prompt is announced by the sudo assistance, not recorded: an
  // entry it wrote would be queued before the next one, so waiting for that
  // one gives it the time to show.
  observer(quick, SessionEvent{SessionEvent::SudoPrompt{true}});
  observer(quick, SessionEvent{SessionEvent::Connected{}});
  ASSERT_TRUE(test::wait_until([&] { return activity().size() >= 4; }, 60s));

  const auto entries = activity();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].summary, "Connected to root@10.0.0.7");
  EXPECT_EQ(entries[0].kind, ActivityKind::SessionOpened);
  EXPECT_EQ(entries[0].summary, "Connected to web-1 as deploy (Deploy)");
  EXPECT_EQ(entries[0].account, std::optional<std::string>("Deploy (deploy)"));
  EXPECT_EQ(entries[0].host_id, saved.host_id);
  EXPECT_FALSE(entries[0].detail);
  EXPECT_EQ(entries[1].kind, ActivityKind::SessionClosed);
  EXPECT_EQ(entries[1].summary, "Disconnected from web-1 as deploy (Deploy) after 12m 34s");
  EXPECT_EQ(entries[1].detail, std::optional<std::string>(R"({"durationMs":754321})"));
  EXPECT_EQ(entries[2].summary, "Disconnected from root@10.0.0.7 after 1h 2m");
  EXPECT_EQ(entries[2].account, std::optional<std::string>("root"));
  EXPECT_FALSE(entries[2].host_id);
  EXPECT_EQ(entries[2].detail, std::optional<std::string>(R"({"durationMs":3725000})"));
}

TEST_F(SessionWiring, SudoOffersNeedTheSessionsStoredPasswordAndKeepTheirOrder) {
  const json::Value credential = ok(
      R"({"cmd":"createCredential","input":{"label":"pw","secret":{"kind":"password","password":"s3cret"}}})",
      "credential");
  const json::Value host = ok(
      R"({"cmd":"createHost","input":{"groupId":null,"name":"box","address":"192.0.2.10","port":22,)"
      R"("overrides":{"username":"alice","credentialId":")" +
          std::string(credential.find("id")->as_string()) +
          R"("},"tags":[],"color":null,"icon":null,"startDirectory":null,"monitoring":false,)"
          R"("serviceLinks":[],"notes":null}})",
      "host");
  const Uuid host_id = *Uuid::parse(host.find("id")->as_string());
  const SessionObserver observer = session_event_sink(core().weak());

  struct Case {
    const char* name;
    std::optional<Uuid> host;
    std::string username;
    bool assist;
    bool offered;
  };
  const Case cases[] = {
      {"the host's own login", host_id, "alice", true, true},
      {"a session under another user", host_id, "bob", true, false},
      {"the assist turned off", host_id, "alice", false, false},
      {"a quick session", std::nullopt, "alice", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_settings([&](AppSettings& settings) { settings.sudo_assist = c.assist; });
    SessionInfo info;
    info.id = Uuid::v4();
    info.host_id = c.host;
    info.username = c.username;
    EventLog events(core().events());
    // A prompt that comes and goes many times in a row: each offer is
    // decided away from the caller, yet must reach the interface before the
    // withdrawal that followed it.
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
      observer(info, SessionEvent{SessionEvent::SudoPrompt{true}});
      observer(info, SessionEvent{SessionEvent::SudoPrompt{false}});
    }
    const auto change = [&](bool offered) {
      return R"({"event":"sudoPrompt","data":{"sessionId":")" + info.id.to_string() + R"(","offered":)" +
             (offered ? "true" : "false") + "}}";
    };
    std::vector<std::string> expected;
    for (int i = 0; i < kRounds; ++i) {
      if (c.offered) expected.push_back(change(true));
      expected.push_back(change(false));
    }
    std::vector<std::string> seen;
    EXPECT_TRUE(test::wait_until(
        [&] {
          for (std::string& event : events.drain_json(EventKind::SudoPrompt)) seen.push_back(std::move(event));
          return seen.size() >= expected.size();
        },
        10s));
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(SessionWiring, LockingClosesSessionsUnlessTheyAreKept) {
  set_settings([](AppSettings& settings) { settings.keep_sessions_on_lock = false; });
  const Uuid closed = open_failing_session();
  EventLog events(core().events());
  core().lock();
  EXPECT_TRUE(removed(closed));
  // The task announces its departure just after it leaves the registry.
  bool announced = false;
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (const std::string& event : events.drain_json(EventKind::SessionRemoved)) {
          announced =
              announced || event == R"({"event":"sessionRemoved","data":{"id":")" + closed.to_string() + R"("}})";
        }
        return announced;
      },
      20s));

  SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  set_settings([](AppSettings& settings) { settings.keep_sessions_on_lock = true; });
  const Uuid kept = open_failing_session();
  core().lock();
  std::this_thread::sleep_for(200ms);
  auto still = core().sessions().info_of(kept);
  ASSERT_TRUE(still);
  EXPECT_TRUE(std::holds_alternative<SessionState::Failed>(still->state.state));
  // Reconnecting needs the store; closing does not.
  EXPECT_EQ(core().session_input(kept, "x").error().message(), "the vault is locked");
  ASSERT_TRUE(core().sessions().send(kept, SessionCommand::close()));
  EXPECT_TRUE(removed(kept));
}

TEST_F(SessionWiring, StoppingEndsEverySessionBeforeTheRuntimeGoes) {
  const Uuid first = open_failing_session();
  const Uuid second = open_failing_session();
  EventLog events(core().events());
  await(stop_sessions(core()));
  EXPECT_TRUE(core().sessions().list().empty());
  std::vector<std::string> removed = events.drain_json(EventKind::SessionRemoved);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {R"({"event":"sessionRemoved","data":{"id":")" + first.to_string() + R"("}})",
                                       R"({"event":"sessionRemoved","data":{"id":")" + second.to_string() + R"("}})"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
}

}  // namespace
}  // namespace qor::engine_test
