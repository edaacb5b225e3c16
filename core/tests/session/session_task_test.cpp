#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qor/remote/sudo.hpp"
#include "session_task_test_env.hpp"
#include "support/net.hpp"
#include "support/sandbox_host.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string notice(const std::string& text) { return "\r\n\x1b[1;33m*** " + text + "\x1b[0m\r\n"; }

TEST(ShellQuoteTest, WrapsTextInSingleQuotesAndEscapesTheQuotesInside) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases{
      {"/srv/it's", "'/srv/it'\\''s'"},
      {"", "''"},
      {"plain", "'plain'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `x` \"y\" \\z *", "'$HOME `x` \"y\" \\z *'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

TEST(SessionTaskTextTest, SignalsAndDelaysAreShownAsUsersExpect) {
  for (const char* name : {"ABRT", "ALRM", "FPE", "HUP", "ILL", "INT", "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"})
    EXPECT_EQ(signal_text(name), name);
  EXPECT_EQ(signal_text("USR2"), "Custom(\"USR2\")");
  EXPECT_EQ(signal_text("WINCH@example.org"), "Custom(\"WINCH@example.org\")");
  EXPECT_EQ(signal_text(""), "Custom(\"\")");

  const std::vector<int> expected{1, 2, 4, 8, 15, 30, 30, 30};
  for (std::uint32_t attempt = 0; attempt < expected.size(); ++attempt)
    EXPECT_EQ(reconnect_delay(attempt).count(), expected[attempt]) << attempt;
  EXPECT_EQ(reconnect_delay(4'000'000'000u).count(), 30);
}

// Sessions against OpenSSH's sshd, logging in as the test's own user.
class SessionTaskTest : public KeyedSshdTest<TaskEnv> {
 protected:
  Uuid open_connected(const ConnectSpec& connect, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    const Uuid id = env.open(connect, cols, rows);
    EXPECT_TRUE(env.wait_state(id, is<SessionState::Connected>))
        << describe(env.history(id)) << "\n" << relay_report() << env.screen(id) << sshd->log();
    return id;
  }

  // How far a relayed connection got: whether it reached the relay, and
  // whether the server's side answered through it.
  std::string relay_report() const {
    if (!relay) return {};
    return "relay: " + std::to_string(relay->connections_accepted()) + " accepted, " +
           std::to_string(relay->connections_open()) + " open, " +
           std::to_string(relay->bytes(TcpRelay::Direction::to_server)) + " bytes to the server, " +
           std::to_string(relay->bytes(TcpRelay::Direction::to_client)) + " to the client\n";
  }
};

TEST_F(SessionTaskTest, StartDirectoryWithAQuoteIsEnteredOnEveryConnection) {
  auto folder = TempDir::create("qor-start-dir");
  ASSERT_TRUE(folder) << folder.error();
  const auto directory = (folder->path() / "it's here").string();
  std::filesystem::create_directory(directory);
  spec.start_directory = directory;

  // Wide enough that the shell echoes the line unwrapped.
  const Uuid id = open_connected(spec, 250, 40);
  // The line the task typed, as the terminal echoed it.
  EXPECT_TRUE(env.wait_screen(id, "cd -- " + shell_quote(directory) + " && clear"));
  env.type(id, "echo \"[$PWD]\"\r");
  ASSERT_TRUE(env.wait_screen(id, "[" + directory + "]\r\n")) << env.screen(id);

  // Counted before the command: on a pooled connection the reconnection
  // can be over before the test thread runs again.
  const auto before = env.history(id).size();
  env.send(id, SessionCommand::reconnect());
  ASSERT_TRUE(env.wait_state(id, is<SessionState::Connected>, before)) << describe(env.history(id));
  env.type(id, "echo \"[$PWD]\"\r");
  ASSERT_TRUE(eventually([&] { return count_of(env.screen(id), "[" + directory + "]\r\n") == 2; }))
      << env.screen(id);
  // A manual reconnection from connected is not an automatic one.
  EXPECT_EQ(env.screen(id).find("Reconnected."), std::string::npos);
}

// Quoting does not stop the remote terminal from acting on Ctrl-U or a
// carriage return, so a start folder holding them is never typed, however
// it got into the host's settings.
TEST_F(SessionTaskTest, AStartFolderWithControlCharactersIsNotTyped) {
  spec.start_directory = "/tmp\x15" "echo INJECTED-$((6*7))\r";
  const Uuid id = open_connected(spec, 250, 40);
  env.type(id, "echo ready-$((1+1))\r");
  ASSERT_TRUE(env.wait_screen(id, "ready-2\r\n")) << env.screen(id);
  EXPECT_EQ(env.screen(id).find("INJECTED-42"), std::string::npos) << env.screen(id);
  EXPECT_EQ(env.screen(id).find("cd --"), std::string::npos) << env.screen(id);
}

TEST_F(SessionTaskTest, ResizingToTheSizeTheServerKnowsSendsNothing) {
  const ConnectSpec connect = relayed_spec();
  const Uuid id = open_connected(connect, 80, 24);
  env.type(id, "echo ready-$((1+1))\r");
  ASSERT_TRUE(env.wait_screen(id, "ready-2\r\n"));
  const auto quiet = relay->bytes(TcpRelay::Direction::to_server);
  ASSERT_TRUE(env.manager->resize(id, 80, 24));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(relay->bytes(TcpRelay::Direction::to_server), quiet);

  ASSERT_TRUE(env.manager->resize(id, 81, 24));
  EXPECT_TRUE(eventually([&] { return relay->bytes(TcpRelay::Direction::to_server) > quiet; }));
  env.type(id, "stty size\r");
  EXPECT_TRUE(env.wait_screen(id, "24 81\r\n")) << env.screen(id);
  EXPECT_EQ(env.manager->info_of(id)->cols, 81u);
}

// While paused the channel is not read: the server can send no more than
// the window, and nothing reaches the terminal until the session resumes.
TEST_F(SessionTaskTest, PausingWithholdsOutputUntilResumed) {
  const ConnectSpec connect = relayed_spec();
  const Uuid id = open_connected(connect);
  env.type(id, "echo ready-$((1+1))\r");
  ASSERT_TRUE(env.wait_screen(id, "ready-2\r\n"));

  env.send(id, SessionCommand::set_paused(true));
  const auto before = relay->bytes(TcpRelay::Direction::to_client);
  env.type(id, "head -c 8000000 /dev/zero | tr '\\0' x; echo; echo end-$((2+3))\r");
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(relay->bytes(TcpRelay::Direction::to_client) - before, 3'000'000u) << "the server sent beyond the window";
  EXPECT_EQ(env.screen(id).find("end-5"), std::string::npos);

  env.send(id, SessionCommand::set_paused(false));
  ASSERT_TRUE(env.wait_screen(id, "end-5\r\n", 60s));
  EXPECT_GT(relay->bytes(TcpRelay::Direction::to_client) - before, 8'000'000u);
  EXPECT_TRUE(is<SessionState::Connected>(*env.last_state(id)));
}

// The shell is started only after a slow connect; input typed meanwhile is
// kept up to 65,536 bytes, buffer by buffer, and typed after the start
// directory.
TEST_F(SessionTaskTest, InputTypedWhileConnectingIsKeptUpToTheLimit) {
  ConnectSpec connect = relayed_spec();
  connect.start_directory = "/";
  relay->stall(true);
  const Uuid id = env.open(connect);
  ASSERT_TRUE(env.wait_state(id, is<SessionState::Connecting>));

  // Each buffer runs one marker command and pads with a comment line to its
  // size. The third would pass the limit and is dropped; the fourth fits.
  auto buffer = [](char name, std::size_t size) {
    std::string text = std::string("echo mark-") + name + "-$PWD-$((40+2))\r#";
    text.append(size - text.size() - 1, name);
    text.push_back('\r');
    return text;
  };
  const std::vector<std::pair<char, std::size_t>> typed{{'a', 30'000}, {'b', 30'000}, {'c', 10'000}, {'d', 5'000}};
  std::size_t total = 0;
  for (const auto& [name, size] : typed) {
    env.type(id, buffer(name, size));
    total += size;
  }
  EXPECT_EQ(total, 75'000u);
  // Commands are taken in order: once the size is stored, all input is in.
  ASSERT_TRUE(env.manager->resize(id, 90, 30));
  ASSERT_TRUE(eventually([&] { return env.manager->info_of(id)->cols == 90u; }));
  relay->stall(false);

  ASSERT_TRUE(env.wait_state(id, is<SessionState::Connected>)) << describe(env.history(id));
  ASSERT_TRUE(env.wait_screen(id, "mark-d-/-42\r\n", 60s)) << env.screen(id).substr(0, 400);
  const std::string screen = env.screen(id);
  const auto cd = screen.find("cd -- '/' && clear");
  const auto a = screen.find("mark-a-/-42\r\n");
  const auto b = screen.find("mark-b-/-42\r\n");
  const auto d = screen.find("mark-d-/-42\r\n");
  ASSERT_NE(cd, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(cd, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
  EXPECT_EQ(screen.find("mark-c-"), std::string::npos);
  // The size stored while connecting went into the terminal request.
  env.type(id, "stty size\r");
  EXPECT_TRUE(env.wait_screen(id, "30 90\r\n"));
}

TEST_F(SessionTaskTest, FirstConnectionToADeadPortFailsWithoutRetrying) {
  auto port = pick_free_port("127.0.0.1");
  ASSERT_TRUE(port) << port.error();
  ConnectSpec dead = spec;
  dead.port = *port;
  const Uuid id = env.open(dead);
  auto failed = env.wait_state(id, is<SessionState::Failed>);
  ASSERT_TRUE(failed) << describe(env.history(id));
  const std::string error = std::get<SessionState::Failed>(failed->state).error;
  EXPECT_EQ(error.rfind("connection error: ", 0), 0u) << error;
  EXPECT_TRUE(env.wait_screen(id, notice("Could not connect: " + error))) << env.screen(id);

  // No automatic retry, however long it waits.
  env.manual->advance(10min);
  std::this_thread::sleep_for(300ms);
  // The first state is the one the session was opened in.
  EXPECT_EQ(describe(env.history(id)), "connecting -> connecting -> failed");
  EXPECT_EQ(env.observed_count(id, 0), 0u);
}

TEST_F(SessionTaskTest, ALockedVaultFailsTheAttemptWithoutANotice) {
  env.connector_error = CoreError::locked();
  const Uuid id = env.open(spec);
  auto failed = env.wait_state(id, is<SessionState::Failed>);
  ASSERT_TRUE(failed) << describe(env.history(id));
  EXPECT_EQ(std::get<SessionState::Failed>(failed->state).error, "the vault is locked");
  EXPECT_EQ(env.screen(id), "");

  // Once the vault is open again, the user's reconnection goes through.
  env.connector_error.reset();
  const auto before = env.history(id).size();
  env.send(id, SessionCommand::reconnect());
  EXPECT_TRUE(env.wait_state(id, is<SessionState::Connected>, before)) << describe(env.history(id));
}

// However far a session got, Close removes it and changes nothing else.
TEST_F(SessionTaskTest, CloseInEveryStateRemovesTheSession) {
  struct Case {
    std::string name;
    std::function<Uuid()> reach;
  };
  const ConnectSpec connect = relayed_spec();
  const std::vector<Case> cases{
      {"connecting",
       [&] {
         relay->stall(true);
         const Uuid id = env.open(connect);
         // The state it was opened in, then the task's own.
         EXPECT_TRUE(eventually([&] { return env.history(id).size() == 2; })) << describe(env.history(id));
         return id;
       }},
      {"connected", [&] { return open_connected(spec); }},
      {"reconnecting",
       [&] {
         const Uuid id = open_connected(connect);
         relay->cut();
         EXPECT_TRUE(env.wait_state(id, is<SessionState::Reconnecting>)) << describe(env.history(id));
         return id;
       }},
      {"failed",
       [&] {
         env.connector_error = CoreError::locked();
         const Uuid id = env.open(spec);
         EXPECT_TRUE(env.wait_state(id, is<SessionState::Failed>));
         env.connector_error.reset();
         return id;
       }},
      {"closed",
       [&] {
         const Uuid id = open_connected(spec);
         env.type(id, "exit\r");
         EXPECT_TRUE(env.wait_state(id, is<SessionState::Closed>)) << describe(env.history(id));
         return id;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid id = c.reach();
    const auto before = env.history(id).size();
    env.send(id, SessionCommand::close());
    ASSERT_TRUE(eventually([&] { return env.removed(id); })) << describe(env.history(id));
    auto states = env.history(id);
    EXPECT_EQ(states.size(), before + 1) << describe(states);
    EXPECT_FALSE(env.manager->get(id));
    EXPECT_EQ(env.observed_count(id, 0), env.observed_count(id, 1)) << "a connected period was left open";
    relay->stall(false);
  }
}

// A drop of the network reconnects with the growing delays of the table,
// counting attempts, until the host answers again.
TEST_F(SessionTaskTest, ACutConnectionReconnectsWithGrowingDelays) {
  const ConnectSpec connect = relayed_spec();
  const Uuid id = open_connected(connect);
  env.type(id, "echo before-$((1+1))\r");
  ASSERT_TRUE(env.wait_screen(id, "before-2\r\n"));
  // While connected the session names its connection's owner as its home,
  // where views can take its output; a lost connection takes it away.
  auto home = [&] { return env.manager->subscribe(id)->home(); };
  EXPECT_TRUE(eventually([&] { return bool(home()); }));

  relay->stall(true);
  relay->cut();
  auto reconnecting = [](std::uint32_t attempt) {
    return [attempt](const SessionState& state) {
      const auto* r = std::get_if<SessionState::Reconnecting>(&state.state);
      return r != nullptr && r->attempt == attempt;
    };
  };
  const std::string reason = "the server stopped responding or closed the connection";
  auto first = env.wait_state(id, reconnecting(1));
  ASSERT_TRUE(first) << describe(env.history(id));
  EXPECT_FALSE(home());
  EXPECT_EQ(std::get<SessionState::Reconnecting>(first->state),
            (SessionState::Reconnecting{1, 1000, reason}));
  EXPECT_TRUE(env.wait_screen(id, notice("Connection lost (" + reason + "). Reconnecting in 1s\u2026")));

  // The delay runs on the engine's clock: a moment short of it, nothing.
  ASSERT_TRUE(eventually([&] { return env.manual->sleeper_count() >= 1; }));
  auto before = env.history(id).size();
  env.manual->advance(999ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(env.history(id).size(), before);

  // Each later attempt hangs on the stalled network until the handshake
  // limit ends it, a transient error that continues the back-off. An
  // advance may land just after the session reached the attempt looked
  // for and start the next one already, so the attempt is looked for among
  // all the states the session went through, not only its latest.
  const std::vector<std::uint64_t> delays{2, 4, 8, 15, 30, 30};
  auto reached = [&](std::uint32_t attempt) -> std::optional<SessionState> {
    for (const auto& state : env.history(id))
      if (state && reconnecting(attempt)(*state)) return state;
    return std::nullopt;
  };
  Clock::duration step = 1ms;
  for (std::uint32_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t attempt = i + 2;
    ASSERT_TRUE(eventually([&] {
      if (reached(attempt)) return true;
      env.manual->advance(step);
      step = 61s;
      return false;
    })) << describe(env.history(id));
    const auto r = std::get<SessionState::Reconnecting>(reached(attempt)->state);
    EXPECT_EQ(r.retry_in_ms, delays[i] * 1000);
    EXPECT_EQ(r.reason.rfind("connection error: ", 0), 0u) << r.reason;
    EXPECT_TRUE(env.wait_screen(id, "). Reconnecting in " + std::to_string(delays[i]) + "s\u2026"));
    step = std::chrono::seconds(delays[i]);
  }

  relay->stall(false);
  before = env.history(id).size();
  ASSERT_TRUE(eventually([&] {
    env.manual->advance(30s);
    return env.wait_state(id, is<SessionState::Connected>, before, 2s).has_value();
  }, 60s)) << describe(env.history(id));
  EXPECT_TRUE(env.wait_screen(id, notice("Reconnected.")));
  EXPECT_TRUE(eventually([&] { return bool(home()); }));
  env.type(id, "echo after-$((1+1))\r");
  EXPECT_TRUE(env.wait_screen(id, "after-2\r\n"));
  // One connected period across the reconnections.
  EXPECT_EQ(env.observed_count(id, 0), 1u);
  EXPECT_EQ(env.observed_count(id, 1), 0u);
}

// A login that fails while reconnecting is the user's to fix: no more
// attempts.
TEST_F(SessionTaskTest, ALoginRefusedWhileReconnectingStopsTheBackOff) {
  const ConnectSpec connect = relayed_spec();
  const Uuid id = open_connected(connect);
  ASSERT_TRUE(sshd->set_authorized_keys({}));
  relay->cut();
  ASSERT_TRUE(env.wait_state(id, is<SessionState::Reconnecting>)) << describe(env.history(id));
  auto failed = std::optional<SessionState>();
  ASSERT_TRUE(eventually([&] {
    failed = env.wait_state(id, is<SessionState::Failed>, 0, 10ms);
    if (failed) return true;
    env.manual->advance(1s);
    return false;
  })) << describe(env.history(id));
  const std::string error = std::get<SessionState::Failed>(failed->state).error;
  EXPECT_EQ(error.rfind("authentication failed: ", 0), 0u) << error;
  EXPECT_TRUE(env.wait_screen(id, notice("Could not connect: " + error)));
  EXPECT_EQ(describe(env.history(id)),
            "connecting -> connecting -> connected -> reconnecting -> connecting -> failed");
  // The connected period ended with the failure. The observer hears of it
  // just after the failed state is published, so it may come a moment later.
  EXPECT_TRUE(eventually([&] { return env.observed_count(id, 1) == 1u; }));
  EXPECT_EQ(env.observed_count(id, 1), 1u);
}

// The login shells the task meets: bash, zsh and dash, each as a user's own
// shell on a sandbox host.
class LoginShellTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    if (SandboxHost::unavailable_reason()) return;
    auto started = SandboxHost::start();
    ASSERT_TRUE(started) << started.error();
    host = new SandboxHost(std::move(*started));
    for (const std::string shell : {"bash", "zsh", "dash"}) {
      ASSERT_TRUE(host->add_user("with" + shell, "", "/bin/" + shell));
      ASSERT_TRUE(host->authorize_key("with" + shell, user_key().public_text));
    }
    // Without a start-up file zsh greets a new user with its set-up menu.
    ASSERT_TRUE(host->write_file("/home/withzsh/.zshrc", ""));
  }
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
  }

  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_NE(host, nullptr);
    env.trust(host->endpoint());
    spec = spec_for(host->endpoint("with" + GetParam()), GetParam());
  }

  Uuid open_connected(std::uint32_t cols, std::uint32_t rows) {
    const Uuid id = env.open(spec, cols, rows);
    EXPECT_TRUE(env.wait_state(id, is<SessionState::Connected>))
        << describe(env.history(id)) << "\n" << env.screen(id) << host->log();
    return id;
  }

  static SandboxHost* host;
  ConnectSpec spec;
  TaskEnv env;
};

SandboxHost* LoginShellTest::host = nullptr;

TEST_P(LoginShellTest, TypesResizesExitsAndReconnects) {
  const Uuid id = open_connected(80, 24);
  EXPECT_EQ(describe(env.history(id)), "connecting -> connecting -> connected");
  // The observer hears that the connected period began just after the
  // state is published, so it may come a moment later.
  EXPECT_TRUE(eventually([&] { return env.observed_count(id, 0) == 1u; }));
  EXPECT_EQ(env.observed_count(id, 0), 1u);

  env.type(id, "echo marker-$((6*7)); echo \"$0\"\r");
  ASSERT_TRUE(env.wait_screen(id, "marker-42\r\n")) << env.screen(id);
  EXPECT_TRUE(env.wait_screen(id, GetParam() + "\r\n")) << env.screen(id);
  env.type(id, "echo \"$TERM\"\r");
  EXPECT_TRUE(env.wait_screen(id, "xterm-256color\r\n")) << env.screen(id);

  ASSERT_TRUE(env.manager->resize(id, 132, 43));
  env.type(id, "stty size\r");
  EXPECT_TRUE(env.wait_screen(id, "43 132\r\n")) << env.screen(id);

  env.type(id, "exit\r");
  const std::string ended = "Session ended (exit status 0)";
  auto closed = env.wait_state(id, is<SessionState::Closed>);
  ASSERT_TRUE(closed) << describe(env.history(id));
  EXPECT_EQ(std::get<SessionState::Closed>(closed->state), (SessionState::Closed{ended, 0u}));
  EXPECT_TRUE(env.wait_screen(id, notice(ended)));
  // The observer hears that the connected period ended just after the
  // closed state is published.
  EXPECT_TRUE(eventually([&] { return env.observed_count(id, 1) == 1u; }));
  EXPECT_EQ(env.observed_count(id, 1), 1u);

  // Typing into an ended session goes nowhere; a size set now is the one
  // the next terminal gets.
  env.type(id, "echo lost-$((1+1))\r");
  ASSERT_TRUE(env.manager->resize(id, 100, 30));
  const auto before = env.history(id).size();
  env.send(id, SessionCommand::reconnect());
  ASSERT_TRUE(env.wait_state(id, is<SessionState::Connected>, before)) << describe(env.history(id));
  env.type(id, "stty size\r");
  EXPECT_TRUE(env.wait_screen(id, "30 100\r\n")) << env.screen(id);
  EXPECT_EQ(env.screen(id).find("lost-2"), std::string::npos);
  EXPECT_EQ(env.observed_count(id, 0), 2u);
}

TEST_P(LoginShellTest, AShellKilledByASignalEndsWithItsName) {
  const Uuid id = open_connected(80, 24);
  env.type(id, "exec sh -c 'kill -TERM $$'\r");
  const std::string ended = "Session ended (signal TERM)";
  auto closed = env.wait_state(id, is<SessionState::Closed>);
  ASSERT_TRUE(closed) << describe(env.history(id)) << env.screen(id);
  EXPECT_EQ(std::get<SessionState::Closed>(closed->state), (SessionState::Closed{ended, std::nullopt}));
  EXPECT_TRUE(env.wait_screen(id, notice(ended)));
}

// A shell's report of its folder, as a prompt hook sends it, becomes the
// session's folder; the report is never echoed as text.
TEST_P(LoginShellTest, TheShellsFolderReportMovesTheSessionsFolder) {
  const Uuid id = open_connected(80, 24);
  env.type(id, "cd /usr/share && printf '\\033]7;file://%s%s\\033\\\\' \"$(hostname)\" \"$PWD\"; echo done-$((2*3))\r");
  ASSERT_TRUE(env.wait_screen(id, "done-6\r\n")) << env.screen(id);
  auto in_folder = [&] {
    auto info = env.manager->info_of(id);
    return info && info->cwd == std::optional<std::string>("/usr/share");
  };
  EXPECT_TRUE(wait_until(in_folder, 20s)) << env.screen(id);
  EXPECT_EQ(env.manager->info_of(id)->cwd_source, std::optional<std::string>("osc7"));
}

INSTANTIATE_TEST_SUITE_P(Shells, LoginShellTest, ::testing::Values("bash", "zsh", "dash"));

}  // namespace
}  // namespace qor::test
