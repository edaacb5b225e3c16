#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "qor/remote/sudo.hpp"
#include "remote_fixture.hpp"
#include "support/process.hpp"
#include "support/sandbox_dropbear.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

class RunnerTest : public RemoteTest {};

// The same command lines under both login shells: sh -c runs them, output
// and status come back apart, and standard input reaches the command.
TEST_F(RunnerTest, CollectsOutputAndStatusUnderBashAndDash) {
  for (const char* user : {"bo", "di"}) {
    auto ran = run(user, shell("echo out; echo 'it'\"'\"'s err' >&2; exit 3"));
    ASSERT_TRUE(ran) << user << ": " << error_of(ran);
    EXPECT_EQ(ran->out, "out\n") << user;
    EXPECT_EQ(ran->err, "it's err\n") << user;
    EXPECT_EQ(ran->exit_status, 3u) << user;
    EXPECT_FALSE(ran->truncated()) << user;

    auto command = shell("wc -c; cat >/dev/null");
    command.input.emplace(std::string(100000, 'x'));
    auto counted = run(user, std::move(command));
    ASSERT_TRUE(counted) << user << ": " << error_of(counted);
    EXPECT_EQ(counted->out, "100000\n") << user;
    EXPECT_EQ(counted->exit_status, 0u) << user;

    // Present but empty input: only end-of-file, so cat ends at once.
    auto empty = shell("cat; echo done");
    empty.input.emplace();
    auto ended = run(user, std::move(empty));
    ASSERT_TRUE(ended) << user << ": " << error_of(ended);
    EXPECT_EQ(ended->out, "done\n") << user;

    // A command that ends without reading its input: far more than the
    // server's window is sent to it, so the server closes the channel while
    // the input is still being written, and the command's status counts.
    auto unread = shell("echo early; exit 4");
    unread.input.emplace(std::string(16 << 20, 'x'));
    auto early = run(user, std::move(unread));
    ASSERT_TRUE(early) << user << ": " << error_of(early);
    EXPECT_EQ(early->out, "early\n") << user;
    EXPECT_EQ(early->exit_status, 4u) << user;
  }
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// Every sudo form against the real sudo of the sandbox, and each refusal
// read from sudo's own words.
TEST_F(RunnerTest, SudoFormsAndTheirRefusals) {
  struct Case {
    const char* name;
    const char* user;
    SudoMode::Kind mode;
    const char* password;
    std::optional<std::string> error;  // none: ran as root
  };
  const Case cases[] = {
      {"passwordless", "nopw", SudoMode::Kind::Passwordless, "", std::nullopt},
      {"password under dash", "pw", SudoMode::Kind::Password, kSudoPassword, std::nullopt},
      {"wrong password", "pw", SudoMode::Kind::Password, "not it", "sudo did not accept the password"},
      {"password needed", "pw", SudoMode::Kind::Passwordless, "", "sudo on this host needs a password"},
      {"not in sudoers", "outsider", SudoMode::Kind::Password, kSudoPassword,
       "this account is not allowed to use sudo on this host"},
      {"requiretty", "ttyonly", SudoMode::Kind::Passwordless, "",
       "sudo on this host only works from a terminal (requiretty)"},
      // root never goes through sudo and never gets the password.
      {"root login", "root", SudoMode::Kind::Password, "never sent", std::nullopt},
  };
  for (const auto& c : cases) {
    SudoMode mode;
    mode.kind = c.mode;
    mode.password = SecretBuffer(std::string_view(c.password));
    auto ran = run(c.user, shell("id -u; cat", std::move(mode)));
    if (c.error) {
      ASSERT_FALSE(ran) << c.name << ": " << error_of(ran);
      EXPECT_EQ(ran.error().message(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(ran) << c.name << ": " << error_of(ran);
      // With a password, the command's own input is /dev/null: it sees
      // nothing of the password line.
      EXPECT_EQ(ran->out, "0\n") << c.name;
      EXPECT_EQ(ran->exit_status, 0u) << c.name;
    }
  }

  // Input together with a password is refused before anything connects.
  auto both = shell("cat", SudoMode::with_password(SecretBuffer(std::string_view(kSudoPassword))));
  both.input.emplace(std::string_view("data"));
  auto refused = run("pw", std::move(both));
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_code_name(refused.error().to_core().code()), "internal");
  EXPECT_EQ(refused.error().message(), "stdin cannot be combined with a sudo password");

  // A failed command under sudo that says nothing of sudo stays output.
  auto failed = run("nopw", shell("echo nope >&2; exit 4", SudoMode::passwordless()));
  ASSERT_TRUE(failed) << error_of(failed);
  EXPECT_EQ(failed->exit_status, 4u);
  EXPECT_EQ(failed->err, "nope\n");
}

TEST_F(RunnerTest, SudoMissingFromTheHost) {
  ASSERT_EQ(host().run("mv /usr/bin/sudo /usr/bin/sudo.away").exit_code, 0);
  auto ran = run("bo", shell("true", SudoMode::passwordless()));
  ASSERT_EQ(host().run("mv /usr/bin/sudo.away /usr/bin/sudo").exit_code, 0);
  ASSERT_FALSE(ran) << error_of(ran);
  EXPECT_EQ(ran.error().message(), "sudo is not installed on this host");
  EXPECT_EQ(error_code_name(ran.error().to_core().code()), "invalidInput");
}

// Waits (in real time) until `pattern` matches a process in the sandbox, or
// no longer matches one.
bool wait_for_process(SandboxHost& host, const std::string& pattern, bool present) {
  for (int i = 0; i < 200; ++i) {
    const bool found = host.run("pgrep -f -- " + shell_quote("^" + pattern)).exit_code == 0;
    if (found == present) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A collecting run past its limit stops the command on the host: the shell
// and the child it waits for are both gone, with and without sudo.
TEST_F(RunnerTest, TimeLimitStopsTheRemoteCommand) {
  struct Case {
    const char* user;
    SudoMode::Kind mode;
    const char* marker;
  };
  for (const Case& c : {Case{"di", SudoMode::Kind::None, "3001"}, Case{"nopw", SudoMode::Kind::Passwordless, "3002"}}) {
    const std::string sleeper = std::string("sleep ") + c.marker;
    SudoMode mode;
    mode.kind = c.mode;
    auto command = shell(sleeper + "; echo never", std::move(mode));
    command.timeout = 30s;
    auto future = env.start(run_remote_command(target(c.user), std::move(command)));
    ASSERT_TRUE(wait_for_process(host(), sleeper, true)) << c.user;
    env.manual->advance(31s);
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << c.user;
    auto ran = future.get();
    ASSERT_FALSE(ran) << c.user;
    EXPECT_EQ(ran.error().message(), "the command did not finish within 30 seconds") << c.user;
    EXPECT_EQ(error_code_name(ran.error().to_core().code()), "connection");
    EXPECT_TRUE(wait_for_process(host(), sleeper, false)) << c.user << ": the command still runs";
  }
}

// A streamed run: chunks as they come, then cancelled: TERM and close, and
// the command is gone from the host.
TEST_F(RunnerTest, StreamedRunCancelled) {
  std::mutex mutex;
  std::string seen;
  auto on_output = [&](int stream, std::string_view chunk) {
    std::lock_guard lock(mutex);
    seen += std::to_string(stream) + ":" + std::string(chunk);
  };
  CancellationToken cancel;
  auto future =
      env.start(run_remote_streaming(target("bo"), shell("echo ready; echo warn >&2; sleep 3003; echo after"), on_output, cancel));
  ASSERT_TRUE(wait_for_process(host(), "sleep 3003", true));
  // The sleep running on the host doesn't mean the lines printed before it
  // have crossed the connection yet: they are shown while the command still
  // runs, before the cancel.
  const bool shown = test::wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return seen.find("0:ready\n") != std::string::npos && seen.find("1:warn\n") != std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(shown) << "the lines printed before the sleep never arrived";
  cancel.cancel();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto ended = future.get();
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->kind, StreamEnd::Kind::Cancelled);
  EXPECT_TRUE(wait_for_process(host(), "sleep 3003", false)) << "the command still runs";
  std::lock_guard lock(mutex);
  EXPECT_NE(seen.find("0:ready\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("1:warn\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("after"), std::string::npos) << seen;

  // Under sudo the command runs as root, out of the login user's reach:
  // cancelling still ends it.
  CancellationToken cancel_root;
  auto as_root = env.start(run_remote_streaming(target("pw"),
                                                shell("sleep 3005; echo after",
                                                      SudoMode::with_password(SecretBuffer(std::string_view(kSudoPassword)))),
                                                [](int, std::string_view) {}, cancel_root));
  ASSERT_TRUE(wait_for_process(host(), "sleep 3005", true));
  cancel_root.cancel();
  ASSERT_EQ(as_root.wait_for(60s), std::future_status::ready);
  auto root_ended = as_root.get();
  ASSERT_TRUE(root_ended) << root_ended.error().message();
  EXPECT_EQ(root_ended->kind, StreamEnd::Kind::Cancelled);
  EXPECT_TRUE(wait_for_process(host(), "sleep 3005", false)) << "the root command still runs";

  // And one that finishes gives its status.
  auto finished = env.run(run_remote_streaming(target("di"), shell("exit 7"), [](int, std::string_view) {}));
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->kind, StreamEnd::Kind::Finished);
  EXPECT_EQ(finished->exit_status, 7u);
}

TEST_F(RunnerTest, OutputPastTheLimitIsMarkedTruncated) {
  auto ran = run("bo", shell("head -c 3145728 /dev/zero; echo small >&2"));
  ASSERT_TRUE(ran) << error_of(ran);
  EXPECT_EQ(ran->exit_status, 0u);
  EXPECT_GE(ran->out.size(), kRemoteOutputLimit);
  EXPECT_LT(ran->out.size(), kRemoteOutputLimit + 64 * 1024);
  EXPECT_TRUE(ran->out_truncated);
  EXPECT_FALSE(ran->err_truncated);
  EXPECT_EQ(ran->err, "small\n");
}

// The line goes to the library as a C string: a NUL would cut it short
// inside its quotes. Refused before any connection is made.
TEST_F(RunnerTest, CommandLineWithNulIsRefused) {
  const std::string command("rm -rf /tmp/x\0/important", 24);
  auto ran = run("bo", shell(command));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "the command line holds a NUL byte");
  auto plain = env.run(run_remote_plain(target("bo", "other"), command, std::nullopt, 10s));
  ASSERT_FALSE(plain);
  EXPECT_FALSE(env.pool->has_connection(target("bo", "other").spec.pool_key));
}

// Characters split over several packets arrive whole; invalid bytes read
// as U+FFFD.
TEST_F(RunnerTest, Utf8SplitAcrossChunks) {
  auto ran = run("di", shell("printf 'a\\342\\202'; sleep 0.3; printf '\\254b'; sleep 0.3; printf '\\377\\n'"));
  ASSERT_TRUE(ran) << error_of(ran);
  EXPECT_EQ(ran->out, "a\u20acb\ufffd\n");
}

// A command killed by a signal reports no exit status: that is a failure,
// not an empty success.
TEST_F(RunnerTest, NoExitStatusIsAFailure) {
  auto ran = run("bo", shell("echo partial; kill -9 $$"));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "connection error: the command on bo@sandbox was ended by signal KILL");
}

// The connection dropping mid-run: what arrived is not passed off as a
// finished command, and the command, which the server lets run on, is ended.
// The same holds wherever in the run the cut lands: the server starts the
// command before it answers the exec request, so a cut while that answer is
// on its way (where a loaded machine put it) has cut a running command too.
TEST_F(RunnerTest, ConnectionCutMidRunIsAFailure) {
  struct Case {
    const char* name;
    const char* sleeper;
    // How long the relay holds the server's answers before the cut: long
    // enough that the exec request's answer is still held when the command
    // is seen running.
    std::chrono::milliseconds held;
  };
  for (const Case& c : {Case{"while output is awaited", "sleep 3004", 0ms},
                        Case{"before the exec request's answer arrives", "sleep 3008", 1500ms}}) {
    auto relay = TcpRelay::start(host().host(), host().port());
    ASSERT_TRUE(relay) << relay.error();
    auto spec = spec_for(host().endpoint("bo").via(relay->host(), relay->port()), "cut-bo");
    // A pool of its own per case: the previous case's cleanup connection,
    // through its own relay, is not to be reused.
    spec.pool_key += std::string(":") + c.sleeper;
    const RemoteTarget cut_target{env.pool, env.context, spec};
    env.trust(host().endpoint().via(relay->host(), relay->port()));
    // The connection is made first, so that only the run's own requests wait
    // on the relay.
    auto warm = env.run(run_remote_command(cut_target, shell("true")));
    ASSERT_TRUE(warm) << c.name << ": " << error_of(warm);
    relay->set_delay(TcpRelay::Direction::to_client, c.held);
    auto future = env.start(run_remote_command(cut_target, shell(std::string("echo begun; ") + c.sleeper + "; echo done")));
    ASSERT_TRUE(wait_for_process(host(), c.sleeper, true)) << c.name;
    // Held bytes keep their delay; the cleanup's fresh connection gets none.
    relay->set_delay(TcpRelay::Direction::to_client, 0ms);
    relay->cut();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << c.name;
    auto ran = future.get();
    ASSERT_FALSE(ran) << c.name << ": " << error_of(ran);
    EXPECT_EQ(ran.error().message(), "connection error: the connection to cut-bo ended before the command finished")
        << c.name;
    EXPECT_TRUE(wait_for_process(host(), c.sleeper, false)) << c.name << ": the command still runs";
  }
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// Dropbear as the server: the same forms run, and a run past its limit
// leaves nothing running there either.
TEST_F(RunnerTest, DropbearServer) {
  static std::optional<Endpoint> dropbear;
  if (!dropbear) {
    auto started = start_dropbear_in(host());
    ASSERT_TRUE(started) << started.error();
    dropbear = *started;
  }
  env.trust(*dropbear);
  struct Case {
    const char* user;
    SudoMode::Kind mode;
    const char* marker;
  };
  for (const Case& c : {Case{"di", SudoMode::Kind::None, "3006"}, Case{"nopw", SudoMode::Kind::Passwordless, "3007"}}) {
    Endpoint endpoint = *dropbear;
    endpoint.user = c.user;
    const RemoteTarget on_dropbear{env.pool, env.context, spec_for(endpoint, std::string("dropbear-") + c.user)};
    SudoMode mode;
    mode.kind = c.mode;
    auto quick = env.run(run_remote_command(on_dropbear, shell("id -u; exit 2", std::move(mode))));
    ASSERT_TRUE(quick) << c.user << ": " << error_of(quick);
    EXPECT_EQ(quick->exit_status, 2u) << c.user;
    EXPECT_EQ(quick->out == "0\n", c.mode != SudoMode::Kind::None) << c.user << ": " << quick->out;

    const std::string sleeper = std::string("sleep ") + c.marker;
    SudoMode again;
    again.kind = c.mode;
    auto command = shell(sleeper + "; echo never", std::move(again));
    command.timeout = 30s;
    auto future = env.start(run_remote_command(on_dropbear, std::move(command)));
    ASSERT_TRUE(wait_for_process(host(), sleeper, true)) << c.user;
    env.manual->advance(31s);
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << c.user;
    auto ran = future.get();
    ASSERT_FALSE(ran) << c.user;
    EXPECT_EQ(ran.error().message(), "the command did not finish within 30 seconds") << c.user;
    EXPECT_TRUE(wait_for_process(host(), sleeper, false)) << c.user << ": the command still runs";
  }
}

}  // namespace
}  // namespace qor::test
