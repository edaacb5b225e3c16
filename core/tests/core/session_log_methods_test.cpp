// Session logging through the whole request path: the settings and their
// checks, the per-node switches, the automatic start when a session opens,
// turning one session's log on and off, and the retention sweep, against a
// real store, real log files and sessions to a real sshd.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/log/log.hpp"
#include "qor/session/session_command.hpp"
#include "qor/session/session_manager.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sshd_api_fixture.hpp"
#include "support/sshd_host.hpp"

namespace qor::engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The application log of this test program: installed once, on first use,
// into a folder that lives as long as the process.
fs::path application_log() {
  static const fs::path file = [] {
    static auto dir = test::TempDir::create("qor-app-log");
    if (!dir) return fs::path();
    install_logging(LogSetup{*dir / "logs", "warn,qor::sessionlog=info", nullptr});
    return *dir / "logs" / "qorvane.log";
  }();
  return file;
}

// The lines of the application log that contain `text`.
std::size_t log_lines_with(std::string_view text) {
  flush_logging();
  auto content = test::read_file(application_log());
  if (!content) return 0;
  std::size_t count = 0;
  for (std::size_t at = content->find(text); at != std::string::npos; at = content->find(text, at + 1)) ++count;
  return count;
}

class SessionLogMethods : public SshdApiTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(application_log().empty());  // installed before anything here writes to it
    SshdApiTest::SetUp();
    if (HasFatalFailure()) return;
    trust_sshd();
    if (HasFatalFailure()) return;
    group_ = add_group("Logged");
    host_ = add_sshd_host("web 01", group_);
  }

  static std::string switch_node(const std::string& node_json, std::string_view enabled) {
    return R"({"cmd":"setSessionLogging","node":)" + node_json + R"(,"enabled":)" + std::string(enabled) + "}";
  }
  static std::string logging_state(const std::string& node_json, std::string_view own, bool effective,
                                   bool inherited, const std::optional<std::string>& from) {
    return R"({"node":)" + node_json + R"(,"own":)" + std::string(own) + R"(,"effective":)" +
           (effective ? "true" : "false") + R"(,"inherited":)" + (inherited ? "true" : "false") +
           R"(,"inheritedFrom":)" + id_or_null(from) + "}";
  }
  static std::string set_active(const std::string& id, bool active) {
    return R"({"cmd":"setSessionLogActive","sessionId":)" + quoted(id) + R"(,"active":)" +
           (active ? "true" : "false") + "}";
  }
  static std::string set_settings(std::string_view settings) {
    return R"({"cmd":"setSessionLogSettings","settings":)" + std::string(settings) + "}";
  }

  // Opens a session to a saved host and waits until it is connected.
  json::Value open(const std::string& host_id) {
    json::Value info = ok(R"({"cmd":"openSession","target":{"kind":"host","hostId":)" + quoted(host_id) +
                              R"(,"accountId":null},"cols":80,"rows":24})",
                          "session");
    const Uuid id = uuid(text_of(info, "id"));
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto now = core().sessions().info_of(id);
          return now && now->state.is_connected();
        },
        60s))
        << sshd->log();
    return info;
  }
  std::string screen(const std::string& id) {
    auto subscription = core().sessions().subscribe(uuid(id));
    return subscription ? subscription->replay : std::string();
  }
  bool wait_for_screen(const std::string& id, std::string_view text) {
    return test::wait_until([&] { return screen(id).find(text) != std::string::npos; }, 60s);
  }
  // Runs a command in the session and waits until the terminal shows `shows`.
  void run(const std::string& id, std::string_view command, std::string_view shows) {
    ok(R"({"cmd":"sessionInput","id":)" + quoted(id) + R"(,"data":)" + quoted(std::string(command) + "\r") + "}",
       "unit");
    EXPECT_TRUE(wait_for_screen(id, shows)) << screen(id);
  }
  json::Value listed(const std::string& id) {
    const json::Value list = ok(R"({"cmd":"listSessions"})", "sessions");
    for (const json::Value& info : list.as_array()) {
      if (text_of(info, "id") == id) return info;
    }
    return {};
  }
  static std::string flag(const json::Value& info, std::string_view key) {
    const json::Value* value = info.find(key);
    return value ? json::to_json(*value) : "missing";
  }

  fs::path host_folder() const { return dir_ / "session-logs" / "web_01"; }
  static std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
  }
  static std::string content(const fs::path& path) {
    auto text = test::read_file(path);
    return text ? *text : std::string();
  }
  // Waits until the log holds `line` as one time-stamped plain-text line.
  static bool wait_for_log_line(const fs::path& path, const std::string& line) {
    const std::regex stamped("(^|\n)\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] " + line + "\n");
    return test::wait_until([&] { return std::regex_search(content(path), stamped); }, 60s);
  }
  void age(const fs::path& path, std::chrono::hours by) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(clock_->system_now() - by));
  }
  fs::path plant_log(std::string_view name, std::chrono::hours old) {
    const fs::path path = host_folder() / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(test::write_file(path, "old\n"));
    age(path, old);
    return path;
  }

  std::string group_;
  std::string host_;
};

TEST_F(SessionLogMethods, ASwitchedOnGroupLogsNewSessionsUntilItIsTurnedOff) {
  const std::string group = node("group", group_);
  const std::string host = node("host", host_);
  EXPECT_EQ(json::to_json(ok(switch_node(group, "true"), "sessionLogging")),
            logging_state(group, "true", true, false, std::nullopt));
  EXPECT_EQ(timeline(), Events{"sessionLoggingChanged"});
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"getSessionLogging","node":)" + host + "}", "sessionLogging")),
            logging_state(host, "null", true, true, group_));

  const json::Value opened = open(host_);
  const std::string id = text_of(opened, "id");
  EXPECT_EQ(flag(opened, "logging"), "true");
  const fs::path path = text_of(opened, "logPath");
  EXPECT_EQ(path.parent_path(), host_folder());
  EXPECT_EQ(files_in(host_folder()), std::vector<fs::path>{path});
  EXPECT_TRUE(content(path).starts_with("# Qorvane session log: web 01 (" + sshd->user() + "@127.0.0.1:" +
                                        std::to_string(sshd->port()) + "), started "))
      << content(path);
  run(id, "echo marker-$((6*7))", "marker-42");
  EXPECT_TRUE(wait_for_log_line(path, "marker-42")) << content(path);

  std::vector<ActivityEntry> starts;
  for (const ActivityEntry& entry : activity()) {
    if (entry.kind == ActivityKind::SessionLogStarted) starts.push_back(entry);
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].summary, "Started a session log for web 01 (" + path.string() + ")");
  EXPECT_EQ(starts[0].host_id, uuid(host_));
  EXPECT_EQ(starts[0].account, std::optional<std::string>(sshd->user()));
  EXPECT_EQ(starts[0].detail, std::optional<std::string>(R"({"path":)" + quoted(path.string()) + R"(,"raw":false})"));

  // A copy of the session gets a log of its own.
  const json::Value copy = ok(R"({"cmd":"duplicateSession","id":)" + quoted(id) + R"(,"cols":80,"rows":24})",
                              "session");
  EXPECT_EQ(flag(copy, "logging"), "true");
  EXPECT_NE(text_of(copy, "logPath"), path.string());
  EXPECT_TRUE(fs::exists(text_of(copy, "logPath")));

  // Off for the group: both logs end, and their records say so.
  EXPECT_EQ(json::to_json(ok(switch_node(group, "false"), "sessionLogging")),
            logging_state(group, "false", false, false, std::nullopt));
  for (const std::string& session : {id, text_of(copy, "id")}) {
    const json::Value info = listed(session);
    EXPECT_EQ(flag(info, "logging"), "false") << session;
    EXPECT_EQ(flag(info, "logPath"), "null") << session;
  }
  run(id, "echo after-$((6*7))", "after-42");
  const std::string closed = content(path);
  EXPECT_EQ(closed.find("after-42"), std::string::npos) << closed;

  // On again: open sessions stay as they are.
  ok(switch_node(group, "true"), "sessionLogging");
  EXPECT_EQ(flag(listed(id), "logging"), "false");
  run(id, "echo again-$((6*7))", "again-42");
  EXPECT_EQ(content(path), closed);

  // A host's own switch beats its group's; null gives the inherited value back.
  EXPECT_EQ(json::to_json(ok(switch_node(host, "false"), "sessionLogging")),
            logging_state(host, "false", false, true, group_));
  EXPECT_EQ(json::to_json(ok(switch_node(host, "null"), "sessionLogging")),
            logging_state(host, "null", true, true, group_));
  const std::string gone = Uuid::v4().to_string();
  EXPECT_EQ(failure(switch_node(node("host", gone), "true")), error_reply("notFound", "not found: host " + gone));
}

TEST_F(SessionLogMethods, OneSessionsLogIsTurnedOnAndOffOnRequest) {
  const std::string id = text_of(open(host_), "id");
  EXPECT_EQ(failure(set_active(id, true)),
            error_reply("invalidInput",
                        "Session logging is off for web 01. Turn it on for the host or its group first."));

  ok(switch_node(node("host", host_), "true"), "sessionLogging");
  EXPECT_EQ(flag(listed(id), "logging"), "false") << "a switch turned on leaves open sessions alone";

  const json::Value started = ok(set_active(id, true), "session");
  EXPECT_EQ(flag(started, "logging"), "true");
  EXPECT_EQ(json::to_json(ok(set_active(id, true), "session")), json::to_json(started));
  EXPECT_EQ(files_in(host_folder()).size(), 1u) << "no second file";

  for (int i = 0; i < 2; ++i) {
    const json::Value stopped = ok(set_active(id, false), "session");
    EXPECT_EQ(flag(stopped, "logging"), "false") << i;
    EXPECT_EQ(flag(stopped, "logPath"), "null") << i;
  }

  const std::string quick =
      text_of(ok(R"({"cmd":"openSession","target":{"kind":"quick","username":)" + quoted(sshd->user()) +
                     R"(,"address":"127.0.0.1","port":)" + std::to_string(sshd->port()) +
                     R"(,"credentialId":)" + quoted(credential_) + R"(},"cols":80,"rows":24})",
                 "session"),
              "id");
  EXPECT_EQ(failure(set_active(quick, true)),
            error_reply("invalidInput", "Only sessions to saved hosts can be logged."));
  const std::string gone = Uuid::v4().to_string();
  EXPECT_EQ(failure(set_active(gone, true)), error_reply("notFound", "not found: session " + gone));

  lock_vault();
  for (const std::string& command :
       {std::string(R"({"cmd":"getSessionLogSettings"})"), set_settings("{}"),
        R"({"cmd":"getSessionLogging","node":)" + node("host", host_) + "}", switch_node(node("host", host_), "true"),
        set_active(id, true), set_active(id, false)}) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
}

TEST_F(SessionLogMethods, SettingsAreCheckedInOrderAndRefusalsStoreNothing) {
  const std::string defaults = R"({"settings":{"folder":null,"keepRaw":false,"retentionDays":30,"maxFileMb":10},)"
                               R"("folder":)" + quoted((dir_ / "session-logs").string()) + R"(,"defaultFolder":)" +
                               quoted((dir_ / "session-logs").string()) + "}";
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"getSessionLogSettings"})", "sessionLogSettings")), defaults);

  const fs::path blocker = dir_ / "a file";
  ASSERT_TRUE(test::write_file(blocker, "x"));
  struct Refusal {
    std::string settings;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {R"({"maxFileMb":0,"retentionDays":3651,"folder":"relative"})",
       "the file size cap must be between 1 and 1024 MB"},
      {R"({"maxFileMb":1025})", "the file size cap must be between 1 and 1024 MB"},
      {R"({"retentionDays":3651,"folder":"relative"})", "keep logs for at most 3650 days (or 0 to keep them)"},
      {R"({"folder":" relative/logs "})", "choose a full folder path for session logs"},
      {R"({"folder":)" + quoted((blocker / "logs").string()) + "}",
       "the folder " + (blocker / "logs").string() + " cannot be used: Not a directory"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(failure(set_settings(refusal.settings)), error_reply("invalidInput", refusal.message))
        << refusal.settings;
  }
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"getSessionLogSettings"})", "sessionLogSettings")), defaults);

  // The limits themselves pass; a blank folder is stored as none.
  const std::string at_the_limits = R"({"folder":"   ","keepRaw":true,"retentionDays":3650,"maxFileMb":1024})";
  const json::Value limits = ok(set_settings(at_the_limits), "sessionLogSettings");
  EXPECT_EQ(timeline(), Events{"sessionLoggingChanged"});
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"getSessionLogSettings"})", "sessionLogSettings")), json::to_json(limits));
  EXPECT_EQ(json::to_json(*limits.find("settings")),
            R"({"folder":null,"keepRaw":true,"retentionDays":3650,"maxFileMb":1024})");

  // A folder of its own is trimmed, created and shown as the folder in use.
  const fs::path own = dir_ / "my logs" / "deep";
  const json::Value chosen =
      ok(set_settings(R"({"folder":)" + quoted("  " + own.string() + " ") + "}"), "sessionLogSettings");
  EXPECT_EQ(json::to_json(chosen), R"({"settings":{"folder":)" + quoted(own.string()) +
                                       R"(,"keepRaw":false,"retentionDays":30,"maxFileMb":10},"folder":)" +
                                       quoted(own.string()) + R"(,"defaultFolder":)" +
                                       quoted((dir_ / "session-logs").string()) + "}");
  EXPECT_TRUE(fs::is_directory(own));
}

TEST_F(SessionLogMethods, ARetentionChangeSweepsAtOnceAndSparesTheRunningLog) {
  ok(switch_node(node("group", group_), "true"), "sessionLogging");
  const fs::path running = text_of(open(host_), "logPath");
  ASSERT_FALSE(running.empty());
  age(running, 40 * 24h);  // older than any retention below, yet still written to
  const fs::path ten_days = plant_log("2023-11-04_120000.log", 10 * 24h);
  const fs::path other_name = plant_log("notes.log", 400 * 24h);
  const fs::path stale_host = dir_ / "session-logs" / "old_host" / "2023-01-01_000000.log";
  fs::create_directories(stale_host.parent_path());
  ASSERT_TRUE(test::write_file(stale_host, "old\n"));
  age(stale_host, 300 * 24h);
  timeline();

  // Neither the format nor the size cap sweeps.
  ok(set_settings(R"({"keepRaw":true,"maxFileMb":5})"), "sessionLogSettings");
  EXPECT_TRUE(fs::exists(stale_host)) << "no sweep for keepRaw or maxFileMb";
  // The idle session wrote nothing since: the running file still looks old.
  ASSERT_LT(fs::last_write_time(running), fs::file_time_type::clock::from_sys(clock_->system_now() - 8 * 24h));

  ok(set_settings(R"({"keepRaw":true,"maxFileMb":5,"retentionDays":7})"), "sessionLogSettings");
  EXPECT_FALSE(fs::exists(ten_days));
  EXPECT_FALSE(fs::exists(stale_host.parent_path())) << "a host folder left empty goes";
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other_name));
  EXPECT_EQ(log_lines_with("session logs: removed 2 old files from " + (dir_ / "session-logs").string()), 1u);
}

// Output while the vault is locked (sessions stay open over a lock by
// default) is left out, and the log says so once the vault is open again.
TEST_F(SessionLogMethods, OutputWhileLockedIsLeftOutWithOneNote) {
  ok(switch_node(node("host", host_), "true"), "sessionLogging");
  const json::Value opened = open(host_);
  const std::string id = text_of(opened, "id");
  const fs::path path = text_of(opened, "logPath");
  run(id, "echo before-$((6*7))", "before-42");
  ASSERT_TRUE(wait_for_log_line(path, "before-42")) << content(path);

  core().lock();
  const std::string typed = "echo hidden-$((6*7))\r";
  ASSERT_TRUE(core().sessions().send(uuid(id), SessionCommand::input(SharedBytes(typed))));
  EXPECT_TRUE(wait_for_screen(id, "hidden-42")) << screen(id);
  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  run(id, "echo after-$((6*7))", "after-42");
  ASSERT_TRUE(wait_for_log_line(path, "after-42")) << content(path);

  const std::string text = content(path);
  EXPECT_EQ(text.find("hidden-42"), std::string::npos) << text;
  const std::string note = "--- output shown while the vault was locked was not logged ---";
  const auto first = text.find(note);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(note, first + 1), std::string::npos) << text;
}

// A log whose file cannot be written ends and says so: the session's record
// and its sessionChanged event show it no longer logged, and the
// application log names the file. Here the second part's file is a link,
// which the log refuses to follow.
TEST_F(SessionLogMethods, AFailedWriteEndsTheLogAndTheSessionSaysSo) {
  ok(set_settings(R"({"maxFileMb":1})"), "sessionLogSettings");
  ok(switch_node(node("host", host_), "true"), "sessionLogging");
  const json::Value opened = open(host_);
  const std::string id = text_of(opened, "id");
  const fs::path path = text_of(opened, "logPath");
  ASSERT_EQ(flag(opened, "logging"), "true");
  fs::path second = path;
  second.replace_extension();
  second += ".2.log";
  const fs::path victim = dir_ / "victim";
  ASSERT_TRUE(test::write_file(victim, "keep\n"));
  fs::create_symlink(victim, second);
  EventLog events(core().events());

  run(id, "head -c 1100000 /dev/zero | tr '\\0' x | fold -w 100; echo done-$((6*7))", "done-42");
  EXPECT_TRUE(test::wait_until([&] { return flag(listed(id), "logging") == "false"; }, 60s));
  EXPECT_EQ(flag(listed(id), "logPath"), "null");
  bool told = false;
  for (const std::string& event : events.drain_json()) {
    told = told || (event.find("\"sessionChanged\"") != std::string::npos && event.find(id) != std::string::npos &&
                    event.find("\"logging\":false") != std::string::npos);
  }
  EXPECT_TRUE(told) << "no sessionChanged event with logging off";
  EXPECT_EQ(log_lines_with("session log for " + id + ": " + second.string() +
                           ": Too many levels of symbolic links (os error 40); logging stopped"),
            1u);
  EXPECT_EQ(content(victim), "keep\n");
}

TEST_F(SessionLogMethods, AFolderThatCannotBeCreatedLeavesTheSessionWithoutALog) {
  const fs::path folder = dir_ / "logs here";
  ok(set_settings(R"({"folder":)" + quoted(folder.string()) + "}"), "sessionLogSettings");
  // The folder existed when the setting was stored, but a file took its
  // place since, so no host folder can be made in it.
  fs::remove(folder);
  ASSERT_TRUE(test::write_file(folder, "not a folder"));
  ok(switch_node(node("group", group_), "true"), "sessionLogging");
  const std::string warning =
      "session log for web 01: the session log could not be created in " + folder.string() + ": ";
  const std::size_t warnings_before = log_lines_with(warning);

  const json::Value opened = open(host_);
  EXPECT_EQ(flag(opened, "logging"), "false");
  EXPECT_EQ(flag(opened, "logPath"), "null");
  run(text_of(opened, "id"), "echo works-$((6*7))", "works-42");
  EXPECT_EQ(log_lines_with(warning), warnings_before + 1);

  const ApiError refused = error(set_active(text_of(opened, "id"), true));
  EXPECT_EQ(refused.code, ErrorCode::InvalidInput);
  EXPECT_TRUE(refused.message.starts_with("the session log could not be created in " + folder.string() + ": "))
      << refused.message;
  EXPECT_EQ(flag(listed(text_of(opened, "id")), "logging"), "false");
}

}  // namespace
}  // namespace qor::engine_test
