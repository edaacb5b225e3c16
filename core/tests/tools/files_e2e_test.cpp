// File panes through the JSON API of the qor-api tool against real servers:
// SFTP sessions on OpenSSH's internal-sftp and on Dropbear (which runs
// OpenSSH's sftp-server), every file operation with its refusals, a
// session that survives a cut connection (reopened at the next use) and a
// stalled one (the request's time-out), and requests cut on their way.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/dropbear_host.hpp"
#include "support/hostile_sftp.hpp"
#include "support/keyed_sshd.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"
#include "tools/keyed_host_suite.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A sandbox host where alice logs in with the suite's key, once `prepare`
// ran there as root.
tl::expected<test::SandboxHost, std::string> sandbox_with_alice(const std::string& prepare) {
  auto started = test::SandboxHost::start();
  if (!started) return tl::unexpected(started.error());
  if (auto added = started->add_user("alice", ""); !added) return tl::unexpected(added.error());
  if (auto keyed = started->authorize_key("alice", test::user_key().public_text); !keyed)
    return tl::unexpected(keyed.error());
  if (auto ran = started->run(prepare); !ran.ok()) return tl::unexpected("preparing the host failed: " + ran.describe());
  return started;
}

class FilesE2e : public KeyedHostSuite {
 protected:
  // The tool, with an SFTP session as alice on `host` whose endpoint is
  // names["ep"]; none (and a test failure) when either does not start.
  std::optional<ApiSession> open_as_alice(const test::SandboxHost& host, Names& names) {
    auto api = start_with_key(names);
    if (!api) return std::nullopt;
    std::vector<std::string> events;
    const json opened = open_sftp(*api, "alice", host.port(), names["key"], events, host.host());
    if (opened.value("kind", "") != "sftp") {
      ADD_FAILURE() << opened.dump() << host.log();
      return std::nullopt;
    }
    names["ep"] = sftp(opened["value"]["id"]);
    return api;
  }
};

TEST_F(FilesE2e, AnSftpSessionListsCreatesRenamesChangesAndDeletes) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->call(R"({"cmd":"listSftp"})").reply["value"], json::array());

  std::vector<std::string> events;
  const json opened = open_sftp(*api, sshd->user(), sshd->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  const std::string home = fs::canonical(sshd->home()).string();
  EXPECT_EQ(opened["value"]["title"], sshd->user() + "@127.0.0.1");
  EXPECT_EQ(opened["value"]["hostId"], nullptr);
  EXPECT_EQ(opened["value"]["home"], home);
  EXPECT_EQ(opened["value"]["connected"], true);
  EXPECT_EQ(events.back(), "sftpChanged");
  names["id"] = opened["value"]["id"];
  names["home"] = home;
  names["ep"] = sftp(names["id"]);

  // Something outside the tree that a planted link points at.
  const fs::path outside = temp_->path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious") << "keep";

  const std::vector<Step> steps = {
      {R"({"cmd":"fsHome","endpoint":@ep@})", reply("path"), {},
       [](const json& v, Names& n) { EXPECT_EQ(v, n["home"]); }},
      {R"({"cmd":"fsMkdir","endpoint":@ep@,"path":"@home@/dir"})", reply("unit")},
      {R"({"cmd":"fsMkdir","endpoint":@ep@,"path":"@home@/dir"})", error_starting("invalidInput", "@home@/dir: ")},
      {R"({"cmd":"fsMkdir","endpoint":@ep@,"path":"@home@/no/such"})",
       error("notFound", "not found: @home@/no/such: no such file or folder")},
      {R"({"cmd":"fsCreateFile","endpoint":@ep@,"path":"@home@/dir/a.txt"})", reply("unit")},
      {R"({"cmd":"fsCreateFile","endpoint":@ep@,"path":"@home@/dir/a.txt"})",
       error("invalidInput", "@home@/dir/a.txt already exists")},
      {R"({"cmd":"fsList","endpoint":@ep@,"path":"@home@/dir/"})", reply("dirListing"), {},
       [](const json& v, Names& n) {
         EXPECT_EQ(v["path"], n["home"] + "/dir");
         EXPECT_EQ(v["parent"], n["home"]);
         ASSERT_EQ(v["entries"].size(), 1u);
         EXPECT_EQ(v["entries"][0]["name"], "a.txt");
         EXPECT_EQ(v["entries"][0]["path"], n["home"] + "/dir/a.txt");
         EXPECT_EQ(v["entries"][0]["kind"], "file");
         EXPECT_EQ(v["entries"][0]["owner"], nullptr);
       }},
      {R"({"cmd":"fsRename","endpoint":@ep@,"from":"@home@/dir/a.txt","to":"@home@/dir/b.txt"})", reply("unit")},
      {R"({"cmd":"fsCreateFile","endpoint":@ep@,"path":"@home@/dir/c.txt"})", reply("unit")},
      {R"({"cmd":"fsRename","endpoint":@ep@,"from":"@home@/dir/c.txt","to":"@home@/dir/b.txt"})",
       error("invalidInput", "@home@/dir/b.txt already exists")},
      {R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/dir/b.txt","mode":33152})", reply("unit")},
      {R"({"cmd":"fsChown","endpoint":@ep@,"path":"@home@/dir/b.txt","uid":1,"gid":null})", reply("unit")},
      {R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@/dir/b.txt"})", reply("fileEntry"), {},
       [](const json& v, Names&) {
         EXPECT_EQ(v["name"], "b.txt");
         EXPECT_EQ(v["mode"], 0600);
         EXPECT_EQ(v["uid"], 1);
         EXPECT_EQ(v["gid"], getgid());
       }},
      {R"({"cmd":"fsChmod","endpoint":{"kind":"local"},"path":"/nowhere","mode":420})",
       error("invalidInput", "permissions cannot be changed on this computer's files")},
      {R"({"cmd":"fsChown","endpoint":{"kind":"local"},"path":"/nowhere","uid":0,"gid":0})",
       error("invalidInput", "ownership cannot be changed on this computer's files")},
  };
  run_steps(*api, steps, names);

  // A tree with a link to the outside folder planted in it.
  fs::create_directories(sshd->home() / "dir/sub/deeper");
  std::ofstream(sshd->home() / "dir/sub/deeper/x") << "x";
  fs::create_directory_symlink(outside, sshd->home() / "dir/sub/planted");
  const std::vector<Step> deletes = {
      {R"({"cmd":"fsDelete","endpoint":@ep@,"paths":["@home@/dir"],"recursive":false})",
       error_starting("invalidInput", "@home@/dir: ")},
      {R"({"cmd":"fsDelete","endpoint":@ep@,"paths":["@home@/dir","@home@/missing","@home@/kept"],"recursive":true})",
       error("notFound", "not found: @home@/missing: no such file or folder")},
      {R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@/dir"})",
       error("notFound", "not found: @home@/dir: no such file or folder")},
  };
  fs::create_directories(sshd->home() / "kept");
  run_steps(*api, deletes, names);
  EXPECT_TRUE(fs::exists(sshd->home() / "kept"));
  EXPECT_TRUE(fs::exists(outside / "precious"));

  const std::vector<Step> closing = {
      {R"({"cmd":"sftpClose","id":"@id@"})", reply("unit"), {"sftpRemoved"}},
      {R"({"cmd":"sftpClose","id":"@id@"})", error("notFound", "not found: SFTP session @id@")},
      {R"({"cmd":"fsList","endpoint":@ep@,"path":"/"})", error("notFound", "not found: SFTP session @id@ is closed")},
      {R"({"cmd":"listSftp"})", reply("sftpSessions"), {}, [](const json& v, Names&) { EXPECT_EQ(v, json::array()); }},
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"fsList","endpoint":{"kind":"local"},"path":"/"})", locked()},
  };
  run_steps(*api, closing, names);
}

// SETSTAT follows links: a mode set on a link must never land on its target.
// Linux links have no mode of their own, so OpenSSH's lsetstat refuses and
// the request says so; the owner of a link itself can be set.
TEST_F(FilesE2e, ALinkShowsItsTargetAndItsModeIsNeverSetOnTheTarget) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, sshd->user(), sshd->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  names["ep"] = sftp(opened["value"]["id"]);
  names["home"] = fs::canonical(sshd->home()).string();
  const fs::path target = sshd->home() / "big.bin";
  std::ofstream(target) << "big";
  fs::permissions(target, fs::perms(0644));
  fs::create_symlink("big.bin", sshd->home() / "link-to-big");
  fs::create_directory_symlink("/tmp", sshd->home() / "link-to-tmp");
  names["uid"] = std::to_string(getuid());
  names["gid"] = std::to_string(getgid());

  const std::vector<Step> steps = {
      {R"({"cmd":"fsList","endpoint":@ep@,"path":"@home@"})", reply("dirListing"), {},
       [](const json& v, Names&) {
         for (const json& entry : v["entries"]) {
           if (entry["name"] == "link-to-big") {
             EXPECT_EQ(entry["size"], 3) << "a link to a file has the file's size";
           }
           if (entry["name"] == "link-to-tmp") { EXPECT_EQ(entry["linkToDir"], true); }
         }
       }},
      {R"({"cmd":"fsReadLink","endpoint":@ep@,"path":"@home@/link-to-big"})", reply("path"), {},
       [](const json& v, Names&) { EXPECT_EQ(v, "big.bin"); }},
      {R"({"cmd":"fsReadLink","endpoint":@ep@,"path":"@home@/link-to-tmp"})", reply("path"), {},
       [](const json& v, Names&) { EXPECT_EQ(v, "/tmp"); }},
      {R"({"cmd":"fsReadLink","endpoint":@ep@,"path":"@home@/big.bin"})", error_starting("invalidInput", "@home@/big.bin: ")},
      {R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/link-to-big","mode":384})",
       error("invalidInput", "@home@/link-to-big is a link, and the server cannot change a link's own permissions; "
                             "its target was left as it was")},
      {R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/link-to-tmp","mode":448})",
       error("invalidInput", "@home@/link-to-tmp is a link, and the server cannot change a link's own permissions; "
                             "its target was left as it was")},
      {R"({"cmd":"fsChown","endpoint":@ep@,"path":"@home@/link-to-big","uid":@uid@,"gid":@gid@})", reply("unit")},
      {R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/big.bin","mode":384})", reply("unit")},
      {R"({"cmd":"fsReadLink","endpoint":{"kind":"local"},"path":"@home@/link-to-tmp"})", reply("path"), {},
       [](const json& v, Names&) { EXPECT_EQ(v, "/tmp"); }},
      {R"({"cmd":"fsReadLink","endpoint":{"kind":"local"},"path":"@home@/big.bin"})",
       error("invalidInput", "@home@/big.bin is not a link")},
      {R"({"cmd":"fsReadLink","endpoint":{"kind":"local"},"path":"@home@/missing"})", error_starting("notFound", "")},
      {R"({"cmd":"fsChmod","endpoint":{"kind":"local"},"path":"@home@/link-to-big","mode":384})",
       error("invalidInput", "permissions cannot be changed on this computer's files")},
  };
  const auto mode_of = [&] { return fs::status(target).permissions() & fs::perms::mask; };
  run_steps(*api, std::vector<Step>(steps.begin(), steps.begin() + 7), names);
  EXPECT_EQ(mode_of(), fs::perms(0644)) << "the link's target was changed";
  EXPECT_EQ(fs::status(fs::path("/tmp")).permissions() & fs::perms::mask, fs::perms(01777));
  run_steps(*api, std::vector<Step>(steps.begin() + 7, steps.end()), names);
  EXPECT_EQ(mode_of(), fs::perms(0600));
}

// A server without lsetstat@openssh.com cannot change a link itself: a
// link's owner, which OpenSSH's own server sets (above), and its mode are
// refused there, and the target keeps what it had.
TEST_F(FilesE2e, WithoutTheLinkExtensionALinksOwnerAndModeAreRefused) {
  auto hostile = test::HostileSftp::make(test::HostileMode::no_link_setstat);
  ASSERT_TRUE(hostile) << hostile.error();
  auto server = test::start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
  ASSERT_TRUE(server) << server.error();
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, server->user(), server->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  names["ep"] = sftp(opened["value"]["id"]);
  names["home"] = fs::canonical(server->home()).string();
  const fs::path target = server->home() / "big.bin";
  std::ofstream(target) << "big";
  fs::permissions(target, fs::perms(0644));
  fs::create_symlink("big.bin", server->home() / "link-to-big");
  names["uid"] = std::to_string(getuid());
  names["gid"] = std::to_string(getgid());
  const auto refused = [](const std::string& what) {
    return error("invalidInput", "@home@/link-to-big is a link, and the server cannot change a link's own " + what +
                                     "; its target was left as it was");
  };
  run_steps(*api,
            {
                {R"({"cmd":"fsReadLink","endpoint":@ep@,"path":"@home@/link-to-big"})", reply("path"), {},
                 [](const json& v, Names&) { EXPECT_EQ(v, "big.bin"); }},
                {R"({"cmd":"fsChown","endpoint":@ep@,"path":"@home@/link-to-big","uid":@uid@,"gid":@gid@})",
                 refused("owner")},
                {R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/link-to-big","mode":384})", refused("permissions")},
            },
            names);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0644)) << "the link's target was changed";
  run_steps(*api, {{R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/big.bin","mode":384})", reply("unit")}}, names);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0600));
}

TEST_F(FilesE2e, ASessionIsReopenedAfterACutAndTimesOutOnAStall) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  std::vector<std::string> events;
  const json opened = open_sftp(*api, sshd->user(), relay->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  names["id"] = opened["value"]["id"];
  names["ep"] = sftp(names["id"]);
  names["home"] = opened["value"]["home"];

  relay->cut();
  // The next use finds the connection gone and reopens the channel.
  Exchange listed = api->call(fill(R"({"cmd":"fsList","endpoint":@ep@,"path":"@home@"})", names));
  EXPECT_EQ(listed.reply["kind"], "dirListing") << listed.reply.dump();
  ASSERT_EQ(listed.event_names(), (std::vector<std::string>{"sftpChanged", "sftpChanged"}));
  EXPECT_EQ(listed.events[0]["data"]["sftp"]["connected"], false);
  EXPECT_EQ(listed.events[1]["data"]["sftp"]["connected"], true);
  EXPECT_EQ(relay->connections_accepted(), 2u);

  relay->stall(true);
  const auto before = std::chrono::steady_clock::now();
  Exchange stalled = api->call(fill(R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@"})", names));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(stalled.reply["code"], "connection") << stalled.reply.dump();
  EXPECT_EQ(stalled.reply["message"], "connection error: " + names["home"] + ": the server did not answer in time");
  EXPECT_GE(waited, std::chrono::seconds(9));
  relay->stall(false);
  Exchange after = api->call(fill(R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@"})", names));
  EXPECT_EQ(after.reply["kind"], "fileEntry") << after.reply.dump();
}

// A connection that drops while a request is on its way is only noticed
// once the request fails on it. A request safe to repeat then runs again on
// a new connection; one whose first run may have done its work reports the
// drop and is not sent again, whether its bytes were lost on the way to the
// server or the server acted and its answer was lost.
TEST_F(FilesE2e, ARequestCutOnItsWayIsRepeatedOnlyWhereThatIsSafe) {
  using Direction = test::TcpRelay::Direction;
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  // No keepalive may go out while a cut waits for the request's bytes.
  ASSERT_EQ(api->call(R"({"cmd":"updateSettings","settings":{"keepaliveSeconds":3600}})").reply["kind"], "settings");
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  std::vector<std::string> events;
  const json opened = open_sftp(*api, sshd->user(), relay->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  names["ep"] = sftp(opened["value"]["id"]);
  names["home"] = opened["value"]["home"];
  const fs::path home = sshd->home();
  fs::create_directories(home / "kept");
  ::chmod((home / "kept").c_str(), 0755);

  struct Case {
    std::string name;
    Direction cut;
    std::string request;
    // The reply's kind, or the error's code.
    std::string outcome;
    // Sent again on a new connection within the same request.
    bool repeated;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"a listing", Direction::to_server, R"({"cmd":"fsList","endpoint":@ep@,"path":"@home@"})", "dirListing", true, {}},
      {"a stat whose answer was lost", Direction::to_client, R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@/kept"})",
       "fileEntry", true, {}},
      {"the home folder", Direction::to_server, R"({"cmd":"fsHome","endpoint":@ep@})", "path", true, {}},
      {"a mode", Direction::to_client, R"({"cmd":"fsChmod","endpoint":@ep@,"path":"@home@/kept","mode":448})", "unit",
       true, [&] { EXPECT_EQ(fs::status(home / "kept").permissions(), fs::perms::owner_all); }},
      {"a new folder", Direction::to_server, R"({"cmd":"fsMkdir","endpoint":@ep@,"path":"@home@/lost"})", "connection",
       false, [&] { EXPECT_FALSE(fs::exists(home / "lost")); }},
      {"a new folder the server made", Direction::to_client,
       R"({"cmd":"fsMkdir","endpoint":@ep@,"path":"@home@/made"})", "connection", false,
       [&] { EXPECT_TRUE(fs::is_directory(home / "made")); }},
      {"a rename", Direction::to_server,
       R"({"cmd":"fsRename","endpoint":@ep@,"from":"@home@/kept","to":"@home@/moved"})", "connection", false, [&] {
         EXPECT_TRUE(fs::exists(home / "kept"));
         EXPECT_FALSE(fs::exists(home / "moved"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a live connection first: a drop left by the case before is
    // noticed and mended here, not counted against this case.
    Exchange ready = api->call(fill(R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@"})", names));
    ASSERT_EQ(ready.reply["kind"], "fileEntry") << ready.reply.dump();
    const std::size_t connections = relay->connections_accepted();
    relay->cut_at_next(c.cut);
    Exchange answered = api->call(fill(c.request, names));
    EXPECT_EQ(answered.reply.value("kind", answered.reply.value("code", "")), c.outcome) << answered.reply.dump();
    EXPECT_EQ(relay->connections_accepted(), connections + (c.repeated ? 1 : 0));
    if (c.repeated) {
      EXPECT_EQ(answered.event_names(), (std::vector<std::string>{"sftpChanged", "sftpChanged"}));
    } else {
      EXPECT_TRUE(answered.reply.value("message", "").starts_with("connection error: ")) << answered.reply.dump();
    }
    if (c.check) c.check();
  }
}

TEST_F(FilesE2e, DropbearServesTheSameOperations) {
  if (auto reason = test::DropbearHost::unavailable_reason()) GTEST_SKIP() << *reason;
  auto dropbear = test::DropbearHost::start({.authorized_keys = {test::user_key().public_text}});
  ASSERT_TRUE(dropbear) << dropbear.error();
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, dropbear->user(), dropbear->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  names["ep"] = sftp(opened["value"]["id"]);
  names["home"] = opened["value"]["home"];
  const std::vector<Step> steps = {
      {R"({"cmd":"fsMkdir","endpoint":@ep@,"path":"@home@/d"})", reply("unit")},
      {R"({"cmd":"fsCreateFile","endpoint":@ep@,"path":"@home@/d/f"})", reply("unit")},
      {R"({"cmd":"fsCreateFile","endpoint":@ep@,"path":"@home@/d/f"})",
       error("invalidInput", "@home@/d/f already exists")},
      {R"({"cmd":"fsRename","endpoint":@ep@,"from":"@home@/d/f","to":"@home@/d/g"})", reply("unit")},
      {R"({"cmd":"fsList","endpoint":@ep@,"path":"@home@/d"})", reply("dirListing"), {},
       [](const json& v, Names&) {
         ASSERT_EQ(v["entries"].size(), 1u);
         EXPECT_EQ(v["entries"][0]["name"], "g");
       }},
      {R"({"cmd":"fsDelete","endpoint":@ep@,"paths":["@home@/d"],"recursive":true})", reply("unit")},
      {R"({"cmd":"fsStat","endpoint":@ep@,"path":"@home@/d"})",
       error("notFound", "not found: @home@/d: no such file or folder")},
  };
  run_steps(*api, steps, names);

  // Locking closes every SFTP session when sessions are not kept over a
  // lock, without the lock waiting for it. The list can empty before the
  // removal's event reaches the tool, so the wait is for both.
  EXPECT_EQ(api->call(R"({"cmd":"updateSettings","settings":{"keepSessionsOnLock":false}})").reply["kind"], "settings");
  std::vector<std::string> seen = api->call(R"({"cmd":"vaultLock"})").event_names();
  bool emptied = false;
  EXPECT_TRUE(test::wait_until(
      [&] {
        Exchange listed = api->call(R"({"cmd":"listSftp"})");
        for (auto& name : listed.event_names()) seen.push_back(name);
        emptied = listed.reply["value"] == json::array();
        return emptied && std::find(seen.begin(), seen.end(), "sftpRemoved") != seen.end();
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(emptied);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "sftpRemoved"), seen.end());
}

TEST_F(FilesE2e, ShellIntegrationAddsTheHookOnceAndTypesIt) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  // Opening SFTP first approves the host key for what follows.
  std::vector<std::string> opened_events;
  const json opened = open_sftp(*api, sshd->user(), sshd->port(), names["key"], opened_events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  api->call(fill(R"({"cmd":"sftpClose","id":"@id@"})", Names{{"id", opened["value"]["id"]}}));

  const json target = {{"kind", "quick"}, {"username", sshd->user()}, {"address", "127.0.0.1"},
                       {"port", sshd->port()}, {"credentialId", names["key"]}};
  Exchange session = api->call(json({{"cmd", "openSession"}, {"target", target}, {"cols", 80}, {"rows", 24}}).dump());
  ASSERT_EQ(session.reply["kind"], "session") << session.reply.dump();
  const std::string id = session.reply["value"]["id"];
  auto session_field = [&](const std::string& key) {
    const Exchange listed = api->call(R"({"cmd":"listSessions"})");
    for (const json& info : listed.reply["value"])
      if (info["id"] == id) return info.value(key, json());
    return json();
  };
  ASSERT_TRUE(test::wait_until([&] { return session_field("state")["state"] == "connected"; }, std::chrono::seconds(60)));

  const fs::path bashrc = sshd->home() / ".bashrc";
  const fs::path zshrc = sshd->home() / ".zshrc";
  const std::string marker = "# Qorvane: report the working directory (OSC 7) for SFTP follow mode";
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string enable = json({{"cmd", "enableShellIntegration"}, {"sessionId", id}, {"persist", true}}).dump();
  // Nothing reports the folder before the hook.
  EXPECT_EQ(session_field("cwd"), nullptr);

  Exchange first = api->call(enable);
  EXPECT_EQ(first.reply, json({{"kind", "unit"}})) << first.reply.dump();
  const auto names_seen = first.event_names();
  EXPECT_NE(std::find(names_seen.begin(), names_seen.end(), "sftpChanged"), names_seen.end());
  EXPECT_NE(std::find(names_seen.begin(), names_seen.end(), "sftpRemoved"), names_seen.end());
  const std::string block = read(bashrc);
  ASSERT_EQ(block.rfind("\n" + marker + "\n__qor_osc7() { printf ", 0), 0u) << block;
  EXPECT_EQ(block.size(), 1 + marker.size() + 1 + 496 + 1);
  EXPECT_EQ(block.back(), '\n');
  EXPECT_FALSE(fs::exists(zshrc));
  // The typed hook makes the running shell report its folder.
  EXPECT_TRUE(test::wait_until([&] { return session_field("cwd").is_string(); }, std::chrono::seconds(60)));
  EXPECT_EQ(session_field("cwdSource"), "osc7");

  // Again: nothing is written twice; an existing .zshrc without the marker
  // gets the block after its last byte.
  std::ofstream(zshrc, std::ios::binary) << "0123456789";
  EXPECT_EQ(api->call(enable).reply, json({{"kind", "unit"}}));
  EXPECT_EQ(read(bashrc), block);
  EXPECT_EQ(read(zshrc), "0123456789" + block);

  // For this session only: no SFTP session, nothing written.
  fs::remove(bashrc);
  Exchange only = api->call(json({{"cmd", "enableShellIntegration"}, {"sessionId", id}, {"persist", false}}).dump());
  EXPECT_EQ(only.reply, json({{"kind", "unit"}}));
  const auto only_events = only.event_names();
  EXPECT_EQ(std::find(only_events.begin(), only_events.end(), "sftpChanged"), only_events.end());
  EXPECT_FALSE(fs::exists(bashrc));

  const std::string stranger = "7b0c2c3e-3c55-4a4e-9b7a-0d5f5e0f4b11";
  EXPECT_EQ(api->call(json({{"cmd", "enableShellIntegration"}, {"sessionId", stranger}, {"persist", true}}).dump()).reply,
            json({{"code", "notFound"}, {"message", "not found: session " + stranger}}));
  api->call(json({{"cmd", "closeSession"}, {"id", id}}).dump());
}

// The reply line to a request sent as raw text: a name that is not UTF-8
// comes as an escape the JSON library of this test refuses, so the test
// looks at the text itself.
std::string raw_reply(ApiProcess& tool, const std::string& id, const std::string& command) {
  tool.send(R"({"id":")" + id + R"(","command":)" + command + "}");
  for (;;) {
    auto line = tool.next_line();
    if (!line) {
      ADD_FAILURE() << "no reply to " << command << "\n" << tool.error_text();
      return {};
    }
    if (line->find(R"("id":")" + id + R"(")") != std::string::npos) return *line;
  }
}

// A byte that is not UTF-8 in a name ("bad\xffname") once went out as U+FFFD
// and so shared its path with a file really named "bad\u{FFFD}name": deleting
// the first removed the second. Each now gets a path of its own that names
// exactly that file, on this computer and on a host.
TEST_F(FilesE2e, ANameThatIsNotUtf8HasAPathOfItsOwnThatActsOnThatFileAlone) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, sshd->user(), sshd->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  const std::string raw_name = "bad\xFFname";
  const std::string look_alike = "bad\xEF\xBF\xBDname";  // U+FFFD
  struct Side {
    std::string endpoint;
    fs::path folder;
  };
  fs::create_directories(temp_->path() / "odd");
  fs::create_directories(sshd->home() / "odd");
  const Side sides[] = {
      {R"({"kind":"local"})", fs::canonical(temp_->path() / "odd")},
      {sftp(opened["value"]["id"]), fs::canonical(sshd->home() / "odd")},
  };
  int n = 0;
  for (const Side& side : sides) {
    SCOPED_TRACE(side.endpoint);
    std::ofstream(side.folder / raw_name) << "raw";
    std::ofstream(side.folder / look_alike) << "look-alike";
    const std::string folder = side.folder.string();
    const std::string listed = raw_reply(api->process(), "list" + std::to_string(n),
                                         R"({"cmd":"fsList","endpoint":)" + side.endpoint + R"(,"path":")" + folder + R"("})");
    EXPECT_NE(listed.find(R"("kind":"dirListing")"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("path":")" + folder + R"(/bad\udcffname")"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("path":")" + folder + "/" + look_alike + "\""), std::string::npos) << listed;
    const std::string deleted =
        raw_reply(api->process(), "delete" + std::to_string(n),
                  R"({"cmd":"fsDelete","endpoint":)" + side.endpoint + R"(,"paths":[")" + folder +
                      R"(/bad\udcffname"],"recursive":false})");
    EXPECT_NE(deleted.find(R"("kind":"unit")"), std::string::npos) << deleted;
    EXPECT_FALSE(fs::exists(side.folder / raw_name));
    EXPECT_TRUE(fs::exists(side.folder / look_alike));
    ++n;
  }
}

// A delete on either side removes what the path's text names, on a scratch
// tree: ".." steps back out of a folder rather than emptying it, a trailing
// "/" on a link removes the link and not what it points at, and on a host a
// path that names the home folder is refused.
TEST_F(FilesE2e, ADeleteRemovesWhatThePathsTextNamesOnBothSides) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, sshd->user(), sshd->port(), names["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  const std::string home = opened["value"]["home"];
  struct Side {
    std::string endpoint;
    fs::path folder;
  };
  const Side sides[] = {
      {R"({"kind":"local"})", fs::canonical(temp_->path()) / "scratch"},
      {sftp(opened["value"]["id"]), fs::path(home) / "scratch"},
  };
  const auto remove = [&](const std::string& endpoint, const std::string& path) {
    const json command = {{"cmd", "fsDelete"}, {"endpoint", json::parse(endpoint)}, {"paths", {path}}, {"recursive", true}};
    return api->call(command.dump()).reply;
  };
  for (const Side& side : sides) {
    SCOPED_TRACE(side.endpoint);
    // The side's own files, seen from here (the server's home is a folder
    // of this machine).
    const fs::path here = side.endpoint == sides[0].endpoint ? side.folder : sshd->home() / "scratch";
    fs::create_directories(here / "outside");
    std::ofstream(here / "outside/precious") << "keep";
    fs::create_directories(here / "d/sub");
    std::ofstream(here / "d/sub/f") << "f";
    fs::create_directory_symlink(side.folder / "outside", here / "ln");
    fs::create_directories(here / "e");
    for (const auto& [path, gone] : std::vector<std::pair<std::string, std::string>>{
             {"/d/sub/..", "d"}, {"/ln/", "ln"}, {"/e/./", "e"}}) {
      SCOPED_TRACE(path);
      const json reply = remove(side.endpoint, side.folder.string() + path);
      EXPECT_EQ(reply.value("kind", ""), "unit") << reply.dump();
      EXPECT_FALSE(fs::exists(fs::symlink_status(here / gone)));
    }
    std::ifstream precious(here / "outside/precious");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), {}), "keep");
  }
  // The home folder, through "..": refused, and nothing in it goes.
  fs::create_directories(sshd->home() / "t");
  const json refused = remove(sides[1].endpoint, home + "/t/..");
  EXPECT_EQ(refused.value("message", ""), home + "/t/..: the home folder cannot be deleted") << refused.dump();
  EXPECT_TRUE(fs::exists(sshd->home() / "t"));
  EXPECT_TRUE(fs::exists(sshd->home() / "scratch/outside/precious"));
}

// The top level of a host is refused as a whole, as on this computer,
// before anything is listed or removed, however the path spells it; so are
// the home folder and the folders that hold it. On a sandbox host, as a
// user without rights, so that a regression could never reach a real root.
TEST_F(FilesE2e, TheTopLevelOfAHostCannotBeDeleted) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto started = sandbox_with_alice("printf kept > /srv/kept");
  ASSERT_TRUE(started) << started.error();
  test::SandboxHost& host = *started;
  Names names;
  auto api = open_as_alice(host, names);
  ASSERT_TRUE(api);
  std::vector<Step> steps;
  const std::string top = "the top level cannot be deleted";
  const std::string home = "the home folder cannot be deleted";
  const std::string holds = "it holds the home folder, which cannot be deleted";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/", top},          {"//", top},           {"/./..", top},          {"/../.", top},
      {"/./", top},        {"/srv/..", top},      {"/home/alice/../..", top}, {"/home/alice/../../", top},
      {"../..", top},      {"a/../../../..", top}, {"/home/alice", home},   {"/home/alice/t/..", home},
      {".", home},         {"", home},            {"/home", holds},        {"..", holds},
  };
  for (const auto& [path, why] : refused) {
    for (const bool recursive : {true, false}) {
      steps.push_back({R"({"cmd":"fsDelete","endpoint":@ep@,"paths":[")" + path + R"("],"recursive":)" +
                           (recursive ? "true" : "false") + "}",
                       error("invalidInput", path + ": " + why)});
    }
  }
  ASSERT_TRUE(host.run("mkdir -p /home/alice/t/x && touch /home/alice/t/x/f /home/alice/kept && chown -R alice /home/alice/t").ok());
  // Inside the home folder a path is removed as what it names.
  steps.push_back({R"({"cmd":"fsDelete","endpoint":@ep@,"paths":["/home/alice/t/x/.."],"recursive":true})", reply("unit")});
  run_steps(*api, steps, names);
  EXPECT_EQ(host.read_file("/srv/kept"), "kept");
  EXPECT_TRUE(host.read_file("/home/alice/kept"));
  EXPECT_FALSE(host.read_file("/home/alice/t/x/f"));
}

// What a delete or a move acts on is judged by what its path names on this
// computer, links on the way resolved: the home folder and the folders
// holding it are refused through a link as by their own names. The tool's
// HOME is a folder of the test's own, deeper than its other folders.
TEST_F(FilesE2e, ADeleteOrAMoveOfTheHomeFolderIsRefusedHereThroughALinkToo) {
  const fs::path nest = fs::canonical(temp_->path()) / "nest";
  const fs::path home = nest / "home";
  fs::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh/kept") << "kept";
  fs::create_directories(temp_->path() / "links");
  fs::create_directory_symlink(nest, temp_->path() / "links/hn");
  fs::create_directories(temp_->path() / "moved");
  auto api = start("run", {{"HOME", home.string()}});
  ASSERT_TRUE(api);
  ASSERT_EQ(api->call(R"({"cmd":"vaultInitialize","password":"correct horse battery"})").reply["kind"], "vaultStatus");
  const std::string links = (fs::canonical(temp_->path()) / "links").string();
  const std::string is_home = "the home folder cannot be deleted";
  const std::string holds = "it holds the home folder, which cannot be deleted";
  const std::vector<std::pair<std::string, std::string>> deletes = {
      {home.string(), is_home},
      {home.string() + "/", is_home},
      {home.string() + "/x/..", is_home},
      {nest.string(), holds},
      {links + "/hn/home", is_home},
      {links + "/hn/./home/.", is_home},
      {"/", "the top level cannot be deleted"},
      {"no-such-folder", "not a full path"},
  };
  for (const auto& [path, why] : deletes) {
    SCOPED_TRACE(path);
    const json command = {{"cmd", "fsDelete"}, {"endpoint", {{"kind", "local"}}}, {"paths", {path}}, {"recursive", true}};
    EXPECT_EQ(api->call(command.dump()).reply, json({{"code", "invalidInput"}, {"message", path + ": " + why}}));
  }
  const std::vector<std::pair<std::string, std::string>> moves = {
      {home.string(), is_home}, {links + "/hn/home", is_home}, {links + "/hn", holds}};
  for (const auto& [path, why] : moves) {
    SCOPED_TRACE("move " + path);
    const json command = {{"cmd", "transferEnqueue"},
                          {"items",
                           {{{"from", {{"kind", "local"}}}, {"fromPath", path}, {"to", {{"kind", "local"}}},
                             {"toDir", (temp_->path() / "moved").string()}, {"deleteSourceAfter", true}}}}};
    EXPECT_EQ(api->call(command.dump()).reply, json({{"code", "invalidInput"}, {"message", path + ": " + why}}));
  }
  std::ifstream kept(home / ".ssh/kept");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_TRUE(fs::is_empty(temp_->path() / "moved"));
}

// On a host, the same through links the host's own tree holds (made in a
// sandbox's served tree): a link to /home or to / leads neither a delete
// nor a move into the home folder or above it, while a tree holding links
// to the home is removed link by link and the home keeps its files. As a
// user without rights, on a sandbox host.
TEST_F(FilesE2e, ADeleteOrAMoveThroughALinkIsJudgedByWhatItNamesOnTheHost) {
  QOR_SKIP_WITHOUT_SANDBOX();
  // The links are made after the owner changes, so that no chown goes
  // through one; alice owns the folder that holds them.
  auto started = sandbox_with_alice(
      "mkdir -p /srv/t/tree/sub /home/alice/t && touch /home/alice/kept && echo f > /srv/t/tree/f && "
      "chown -R alice /srv/t /home/alice/t /home/alice/kept && "
      "ln -s /home /srv/t/h2 && ln -s / /srv/t/rl && ln -s /home/alice /srv/t/tree/in-home && "
      "ln -s /home/alice/.ssh/authorized_keys /srv/t/tree/key && ln -s /home/alice/.ssh /srv/t/tree/sub/ssh");
  ASSERT_TRUE(started) << started.error();
  test::SandboxHost& host = *started;
  Names names;
  auto api = open_as_alice(host, names);
  ASSERT_TRUE(api);
  const std::string is_home = "the home folder cannot be deleted";
  const std::string holds = "it holds the home folder, which cannot be deleted";
  const std::string top = "the top level cannot be deleted";
  std::vector<Step> steps;
  const std::vector<std::pair<std::string, std::string>> deletes = {
      {"/srv/t/h2/alice", is_home},         {"/srv/t/h2/alice/", is_home},      {"/srv/t/h2/alice/t/..", is_home},
      {"/srv/t/h2/./alice/.", is_home},     {"/srv/t/rl/home/alice", is_home},  {"/srv/t/rl/home/alice/.ssh/..", is_home},
      {"/srv/t/rl/home", holds},            {"/srv/t/rl/home/", holds},
  };
  for (const auto& [path, why] : deletes) {
    for (const bool recursive : {true, false}) {
      steps.push_back({R"({"cmd":"fsDelete","endpoint":@ep@,"paths":[")" + path + R"("],"recursive":)" +
                           (recursive ? "true" : "false") + "}",
                       error("invalidInput", path + ": " + why)});
    }
  }
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"/home/alice", is_home},   {"/srv/t/h2/alice", is_home}, {"/srv/t/rl/home/alice/t/..", is_home},
      {"/srv/t/h2", holds},       {"/srv/t/rl/home", holds},    {"/srv/t/rl", top},
      {"/srv/t/h2/alice/..", holds},
  };
  fs::create_directories(temp_->path() / "moved");
  for (const auto& [path, why] : moves) {
    const json command = {{"cmd", "transferEnqueue"},
                          {"items",
                           {{{"from", json::parse(names["ep"])}, {"fromPath", path}, {"to", {{"kind", "local"}}},
                             {"toDir", (temp_->path() / "moved").string()}, {"deleteSourceAfter", true}}}}};
    steps.push_back({command.dump(), error("invalidInput", path + ": " + why)});
  }
  // A tree holding links to the home, its keys and their folder: the links
  // go, what they lead to stays. Then the links to /home and / themselves.
  steps.push_back({R"({"cmd":"fsDelete","endpoint":@ep@,"paths":["/srv/t/tree"],"recursive":true})", reply("unit")});
  steps.push_back({R"({"cmd":"fsDelete","endpoint":@ep@,"paths":["/srv/t/h2","/srv/t/rl/"],"recursive":true})",
                   reply("unit")});
  run_steps(*api, steps, names);
  EXPECT_TRUE(host.run("test -f /home/alice/kept && test -d /home/alice/t && test -s /home/alice/.ssh/authorized_keys && "
                       "test ! -e /srv/t/tree && test ! -L /srv/t/h2 && test ! -L /srv/t/rl && test -d /home/alice")
                  .ok());
  EXPECT_TRUE(fs::is_empty(temp_->path() / "moved"));
  // The key still lets alice in.
  std::vector<std::string> again;
  EXPECT_EQ(open_sftp(*api, "alice", host.port(), names["key"], again, host.host())["kind"], "sftp");
}

}  // namespace
}  // namespace qor::api_e2e
