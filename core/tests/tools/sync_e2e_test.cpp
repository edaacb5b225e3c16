// Folder sync through the qor-api tool against a real sshd: each check of a
// saved pair with its text, a first run held and approved, ignore rules,
// runs the local watcher starts, deletions into the trash, a conflict copy,
// the pause, a mirror from the host, the log, and deleting an account that
// pairs use.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/keyed_sshd.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tools/keyed_host_suite.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  auto written = test::write_file(path, text);
  ASSERT_TRUE(written) << written.error();
}

std::string text_in(const fs::path& path) { return test::read_file(path).value_or(""); }

// The names under `root`, relative, folders included, leaving out `skip`.
std::set<std::string> names_under(const fs::path& root, const std::string& skip = ".qor-trash") {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (relative == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(relative);
  }
  return out;
}

// Whether any file named `name` lies under `root`, at any depth.
bool has_file_named(const fs::path& root, const std::string& name) {
  if (!fs::exists(root)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == name) return true;
  }
  return false;
}

class SyncE2e : public KeyedHostSuite {
 protected:
  // The reply's value when it is of `kind`; the events printed on the way
  // are the runners' and not checked here.
  static json value_of(ApiSession& api, const json& command, const std::string& kind) {
    Exchange exchange = api.call(command.dump());
    EXPECT_EQ(exchange.reply.value("kind", ""), kind) << command.dump() << "\n-> " << exchange.reply.dump();
    return exchange.reply.value("value", json());
  }
  static void expect_error(ApiSession& api, const json& command, const std::string& code, const std::string& message) {
    Exchange exchange = api.call(command.dump());
    EXPECT_EQ(exchange.reply, json({{"code", code}, {"message", message}}))
        << command.dump() << "\n-> " << exchange.reply.dump();
  }

  // Asks listSyncStatus until the pair's status satisfies `done`; the last
  // status seen.
  static json wait_status(ApiSession& api, const std::string& id, const std::function<bool(const json&)>& done,
                          const std::string& what) {
    json last;
    const bool reached = test::wait_until(
        [&] {
          for (const json& status : value_of(api, {{"cmd", "listSyncStatus"}}, "syncStatuses")) {
            if (status["pairId"] == id) last = status;
          }
          return !last.is_null() && done(last);
        },
        60s);
    EXPECT_TRUE(reached) << what << "; last status " << last.dump();
    return last;
  }
  static bool in_state(const json& status, const std::string& state) { return status["state"]["state"] == state; }

  static bool wait_files(const std::function<bool()>& done) { return test::wait_until(done, 60s); }

  json pair(const Names& names, json changes) const {
    json out = {{"id", "00000000-0000-0000-0000-000000000000"},
                {"name", "Site"},
                {"hostId", names.at("host")},
                {"accountId", nullptr},
                {"localPath", (home_ / "site").string()},
                {"remotePath", "~/site"},
                {"direction", "localToRemote"},
                {"mode", "automatic"},
                {"deletions", "trash"},
                {"ignore", json::array()},
                {"remoteIntervalSecs", 300},
                {"useInotify", false},
                {"deleteLimitCount", 0},
                {"deleteLimitPercent", 0},
                {"trashRetentionDays", 30},
                {"enabled", true},
                {"initialized", false}};
    out.update(changes);
    return out;
  }

  // The held plan's paths, once the pair waits with one held for `reason`.
  static std::pair<std::string, std::set<std::string>> held_plan(ApiSession& api, const std::string& id,
                                                                 const std::string& reason) {
    const json status = wait_status(
        api, id, [&](const json& s) { return in_state(s, "waiting") && s["pending"]["hold"]["reason"] == reason; },
        "a plan held for " + reason);
    std::set<std::string> paths;
    for (const json& action : status["pending"]["actions"]) paths.insert(action["kind"].get<std::string>() + " " + action["path"].get<std::string>());
    return {status["pending"].value("id", ""), paths};
  }
};

TEST_F(SyncE2e, PairsAreCheckedHeldMirroredAndRewrittenWithTheirAccount) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  std::string known;
  for (const std::string& key : sshd->host_keys()) known += "[127.0.0.1]:" + std::to_string(sshd->port()) + " " + key + "\n";
  put_file(home_ / ".ssh" / "known_hosts", known);
  value_of(*api, {{"cmd", "importKnownHosts"}}, "importReport");
  names["host"] = value_of(*api, json::parse(R"({"cmd":"createHost","input":)" + host_input(names["key"]) + "}"), "host")["id"];
  names["account"] = value_of(*api,
                              {{"cmd", "createAccount"},
                               {"input",
                                {{"owner", {{"kind", "host"}, {"id", names["host"]}}},
                                 {"label", "Deploy"},
                                 {"username", sshd->user()},
                                 {"credentialId", names["key"]},
                                 {"role", "user"}}}},
                              "account")["id"];

  // Each check of a saved pair, with the text the editor shows.
  const struct {
    json changes;
    std::string message;
  } refused[] = {
      {{{"name", "  "}}, "enter a name (up to 100 characters)"},
      {{{"name", std::string(101, 'n')}}, "enter a name (up to 100 characters)"},
      {{{"localPath", ""}}, "choose both folders"},
      {{{"remotePath", " "}}, "choose both folders"},
      {{{"localPath", "site"}}, "the local folder must be a full path"},
      {{{"localPath", "//"}}, "mirroring a whole drive is not allowed; pick a folder"},
      {{{"localPath", "/."}}, "mirroring a whole drive is not allowed; pick a folder"},
      {{{"remotePath", "srv/site"}}, "the remote folder must start with / or ~"},
      {{{"remotePath", "~//"}}, "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {{{"remotePath", "//"}}, "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {{{"ignore", {"!keep.txt"}}}, R"(ignore rule "!keep.txt": exceptions (!) are not supported)"},
  };
  for (const auto& bad : refused) {
    expect_error(*api, {{"cmd", "saveSyncPair"}, {"pair", pair(names, bad.changes)}}, "invalidInput", bad.message);
  }
  EXPECT_EQ(value_of(*api, {{"cmd", "listSyncPairs"}}, "syncPairs"), json::array());

  const fs::path local = home_ / "site";
  const fs::path remote = sshd->home() / "site";
  put_file(local / "a.txt", "alpha");
  put_file(local / "notes.txt", "first notes");
  put_file(local / "sub" / "b.txt", "bravo");
  put_file(local / "scratch.tmp", "left out");
  put_file(local / "build" / "out.bin", "left out too");
  fs::create_directories(remote);

  const json saved = value_of(*api,
                              {{"cmd", "saveSyncPair"},
                               {"pair", pair(names, {{"accountId", names["account"]}, {"ignore", {"*.tmp", " ", "build/"}}})}},
                              "syncPair");
  const std::string id = saved["id"];
  EXPECT_EQ(saved["ignore"], json({"*.tmp", "build/"}));
  EXPECT_EQ(saved["initialized"], false);

  // The first run waits for review, whatever the mode; it cannot be dismissed.
  auto [preview, paths] = held_plan(*api, id, "firstRun");
  EXPECT_EQ(paths, (std::set<std::string>{"create a.txt", "create notes.txt", "mkdir sub", "create sub/b.txt"}));
  EXPECT_EQ(names_under(remote), std::set<std::string>{});
  expect_error(*api, {{"cmd", "syncDismiss"}, {"id", id}, {"previewId", preview}}, "invalidInput",
               "the first run cannot be dismissed; approve it, or change or delete the pair");
  value_of(*api, {{"cmd", "syncApprove"}, {"id", id}, {"previewId", preview}}, "unit");
  // Answered once applied: the files are there already.
  EXPECT_EQ(names_under(remote), (std::set<std::string>{"a.txt", "notes.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(text_in(remote / "sub" / "b.txt"), "bravo");
  EXPECT_EQ(value_of(*api, {{"cmd", "listSyncPairs"}}, "syncPairs")[0]["initialized"], true);
  wait_status(*api, id, [](const json& s) { return in_state(s, "idle"); }, "the pair idle after its first run");

  // The local watcher starts the runs from here on.
  put_file(local / "c.txt", "charlie");
  EXPECT_TRUE(wait_files([&] { return text_in(remote / "c.txt") == "charlie"; })) << "c.txt was not copied";
  fs::remove(local / "a.txt");
  EXPECT_TRUE(wait_files([&] { return !fs::exists(remote / "a.txt"); })) << "a.txt was not removed";
  EXPECT_TRUE(has_file_named(remote / ".qor-trash", "a.txt")) << "a.txt is not in the trash";

  // Changed on both sides: the source's version wins, the host's stays beside it.
  put_file(remote / "notes.txt", "edited on the host");
  std::this_thread::sleep_for(1100ms);
  put_file(local / "notes.txt", "edited here, longer");
  EXPECT_TRUE(wait_files([&] { return text_in(remote / "notes.txt") == "edited here, longer"; }));
  std::string conflict_copy;
  for (const std::string& name : names_under(remote)) {
    if (name.starts_with("notes (conflict")) conflict_copy = name;
  }
  ASSERT_FALSE(conflict_copy.empty()) << "no conflict copy among the host's files";
  EXPECT_EQ(text_in(remote / conflict_copy), "edited on the host");
  EXPECT_TRUE(conflict_copy.ends_with(").txt")) << conflict_copy;

  // Paused, nothing is copied and "Sync now" says why.
  value_of(*api, {{"cmd", "setSyncPaused"}, {"paused", true}}, "unit");
  wait_status(*api, id, [](const json& s) { return in_state(s, "paused"); }, "the pair paused");
  put_file(local / "d.txt", "delta");
  expect_error(*api, {{"cmd", "syncNow"}, {"id", id}}, "invalidInput", "all syncing is paused; resume syncing first");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(remote / "d.txt")) << "a paused pair copied a file";
  value_of(*api, {{"cmd", "setSyncPaused"}, {"paused", false}}, "unit");
  EXPECT_TRUE(wait_files([&] { return text_in(remote / "d.txt") == "delta"; })) << "d.txt after the pause";

  // A mirror from the host into another local folder.
  const fs::path down = home_ / "down";
  put_file(sshd->home() / "reports" / "q1.csv", "1,2,3");
  const std::string from_host = value_of(*api,
                                         {{"cmd", "saveSyncPair"},
                                          {"pair", pair(names, {{"name", "Reports"},
                                                                {"direction", "remoteToLocal"},
                                                                {"localPath", down.string()},
                                                                {"remotePath", "~/reports"}})}},
                                         "syncPair")["id"];
  auto [first_download, download_paths] = held_plan(*api, from_host, "firstRun");
  EXPECT_EQ(download_paths, std::set<std::string>{"create q1.csv"});
  value_of(*api, {{"cmd", "syncApprove"}, {"id", from_host}, {"previewId", first_download}}, "unit");
  EXPECT_EQ(text_in(down / "q1.csv"), "1,2,3");

  // The log tells what happened, newest first.
  const json log = value_of(*api, {{"cmd", "syncLog"}, {"id", id}, {"limit", 500}}, "syncLog");
  std::set<std::string> logged;
  for (const json& entry : log) logged.insert(entry["message"].get<std::string>() + "|" + entry["path"].dump());
  EXPECT_TRUE(logged.count(R"(moved to the trash|"a.txt")")) << log.dump();
  EXPECT_TRUE(logged.count(R"(copied|"c.txt")")) << log.dump();
  ASSERT_FALSE(log.empty());
  EXPECT_GE(log.front()["at"].get<std::int64_t>(), log.back()["at"].get<std::int64_t>());

  // Deleting the account leaves the pair on the host's own login.
  value_of(*api, {{"cmd", "deleteAccount"}, {"id", names["account"]}}, "unit");
  const json pairs = value_of(*api, {{"cmd", "listSyncPairs"}}, "syncPairs");
  ASSERT_EQ(pairs.size(), 2u);
  for (const json& p : pairs) EXPECT_EQ(p["accountId"], nullptr) << p.dump();
  expect_error(*api, {{"cmd", "saveSyncPair"}, {"pair", pair(names, {{"accountId", names["account"]}})}},
               "invalidInput", "the account no longer exists; choose another");

  // Deleting a pair touches no file on either side.
  const auto before = names_under(remote, "");
  value_of(*api, {{"cmd", "deleteSyncPair"}, {"id", id}}, "unit");
  EXPECT_EQ(names_under(remote, ""), before);
  EXPECT_TRUE(fs::exists(local / "c.txt"));
  // The pairs left keep watching their folders and may report a scan at any time.
  api->finish(/*events_may_follow=*/true);
}

}  // namespace
}  // namespace qor::api_e2e
