// The transfer queue, remote editing and bookmarks through the JSON API of
// the qor-api tool against real servers: large copies both ways, every
// conflict rule and the question asked once per batch, pause and resume,
// a cut connection and a retry that continues, a source changed between
// runs, one file queued twice, a tree with empty folders and links, the
// refusals, edits saved in place and by rename, and bookmarks.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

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

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = engine();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Read in bulk: a copy of 64 MiB read a character at a time through a
// sanitized stream iterator cost the suite more time than the copy itself.
std::string read_file(const fs::path& path) { return test::read_file(path).value_or(std::string()); }

void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct utimbuf times {};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::int64_t mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

bool finished(const json& state) {
  const std::string name = state["state"];
  return name == "done" || name == "skipped" || name == "cancelled" || name == "failed";
}

const json local = {{"kind", "local"}};

class TransferE2e : public KeyedHostSuite {
 protected:
  // A started tool with an open SFTP session on the suite's server
  // (directly, or through `port`); names: key, id, ep, home.
  std::optional<ApiSession> open(Names& names, std::optional<std::uint16_t> port = std::nullopt) {
    auto api = start_with_key(names);
    if (!api) return std::nullopt;
    std::vector<std::string> events;
    const json opened = open_sftp(*api, sshd->user(), port.value_or(sshd->port()), names["key"], events);
    if (opened["kind"] != "sftp") {
      ADD_FAILURE() << opened.dump();
      return std::nullopt;
    }
    names["id"] = opened["value"]["id"];
    names["ep"] = sftp(names["id"]);
    names["home"] = opened["value"]["home"];
    return api;
  }

  json remote() const { return json::parse(names_.at("ep")); }

  // A server whose SFTP subsystem is a hostile proxy in `mode`, and a
  // started tool with a session open on it (remote() names it).
  struct HostileHost {
    test::HostileSftp proxy;
    test::SshdHost server;
    ApiSession api;
    // The server's home as the host spells it.
    std::string home;
  };
  // A copy whose partial file's create, and `cuts` - 1 runs after it, the
  // link takes, retried to its end.
  void lost_create_then_retry(HostileHost& host, int cuts);
  // A folder download and a recursive delete of the made-up tree that a
  // proxy in `mode` serves: each refused with `bound`.
  void endless_tree_is_refused(test::HostileMode mode, const std::string& bound);

  std::optional<HostileHost> open_hostile(test::HostileMode mode) {
    auto proxy = test::HostileSftp::make(mode);
    if (!proxy) {
      ADD_FAILURE() << proxy.error();
      return std::nullopt;
    }
    auto server = test::start_keyed_sshd({.extra_config = {proxy->subsystem_line()}, .sftp = false});
    if (!server) {
      ADD_FAILURE() << server.error();
      return std::nullopt;
    }
    auto api = start_with_key(names_);
    if (!api) return std::nullopt;
    std::vector<std::string> events;
    const json opened = open_sftp(*api, server->user(), server->port(), names_["key"], events);
    if (opened["kind"] != "sftp") {
      ADD_FAILURE() << opened.dump();
      return std::nullopt;
    }
    names_["ep"] = sftp(opened["value"]["id"]);
    std::string home = fs::canonical(server->home()).string();
    return HostileHost{std::move(*proxy), std::move(*server), std::move(*api), std::move(home)};
  }

  // transferEnqueue of one item; the reply's value.
  static json enqueue(ApiSession& api, const json& from, const std::string& from_path, const json& to,
                      const std::string& to_dir, std::optional<std::string> conflict = "overwrite",
                      bool delete_source = false) {
    json command = {{"cmd", "transferEnqueue"},
                    {"items",
                     {{{"from", from}, {"fromPath", from_path}, {"to", to}, {"toDir", to_dir},
                       {"deleteSourceAfter", delete_source}}}}};
    if (conflict) {
      command["options"] = {{"conflict", *conflict}, {"preserveTimes", true}, {"preservePermissions", true}};
    }
    Exchange exchange = api.call(command.dump());
    EXPECT_EQ(exchange.reply["kind"], "transfers") << exchange.reply.dump();
    return exchange.reply["value"];
  }

  // Polls listTransfers until `done` holds for the list, answering each
  // conflict question with `answer` on the way. The last list.
  static json wait_list(ApiSession& api, const std::function<bool(const json&)>& done,
                        const std::function<json(const json&)>& answer = nullptr,
                        std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    json list;
    while (std::chrono::steady_clock::now() < until) {
      if (answer) {
        const json prompts = api.call(R"({"cmd":"listPendingPrompts"})").reply["value"];
        for (const json& pending : prompts) {
          const json& request = pending["request"];
          // The text itself, not a JSON value made of the literal, which GCC 12
          // wrongly finds out of bounds in a Release build.
          const json& kind = request["kind"]["kind"];
          if (!kind.is_string() || kind.get_ref<const std::string&>() != "fileConflict") continue;
          const json command = {{"cmd", "respondPrompt"}, {"id", request["id"]}, {"response", answer(request["kind"])}};
          api.call(command.dump());
        }
      }
      list = api.call(R"({"cmd":"listTransfers"})").reply["value"];
      if (done(list)) return list;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "transfers did not settle: " << list.dump();
    return list;
  }

  static json wait_all_finished(ApiSession& api, const std::function<json(const json&)>& answer = nullptr) {
    return wait_list(
        api,
        [](const json& list) {
          for (const json& t : list)
            if (!finished(t["state"])) return false;
          return true;
        },
        answer);
  }

  // The record of one transfer once `pred` holds for it.
  static json wait_one(ApiSession& api, const std::string& id, const std::function<bool(const json&)>& pred) {
    const json list = wait_list(api, [&](const json& l) {
      for (const json& t : l)
        if (t["id"] == id) return pred(t);
      return false;
    });
    for (const json& t : list)
      if (t["id"] == id) return t;
    return json();
  }

  Names names_;
};

TEST_F(TransferE2e, SixtyFourMebibytesGoUpAndComeBackEqualWithTimesKept) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  const std::string bytes = random_bytes(64 << 20, 1);
  const fs::path source = home_ / "out/big.bin";
  write_file(source, bytes);
  set_mtime(source, 1500000000);
  const std::string remote_dir = names_["home"] + "/up";
  fs::create_directories(sshd->home() / "up");

  const json up = enqueue(*api, local, source.string(), remote(), remote_dir);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]["name"], "big.bin");
  EXPECT_EQ(up[0]["toPath"], remote_dir + "/big.bin");
  EXPECT_EQ(up[0]["fromLabel"], "This computer");
  EXPECT_EQ(up[0]["toLabel"], sshd->user() + "@127.0.0.1");
  EXPECT_EQ(up[0]["state"], json({{"state", "queued"}}));
  json list = wait_all_finished(*api);
  ASSERT_EQ(list[0]["state"]["state"], "done") << list.dump();
  EXPECT_EQ(list[0]["transferred"], 64 << 20);
  EXPECT_EQ(list[0]["bytesPerSec"], 0);
  EXPECT_EQ(list[0]["resumable"], false);
  EXPECT_TRUE(read_file(sshd->home() / "up/big.bin") == bytes);
  EXPECT_EQ(mtime_of(sshd->home() / "up/big.bin"), 1500000000);
  EXPECT_FALSE(fs::exists(sshd->home() / "up/big.bin.qorpart"));

  fs::create_directories(home_ / "back");
  enqueue(*api, remote(), remote_dir + "/big.bin", local, (home_ / "back").string());
  list = wait_all_finished(*api);
  ASSERT_EQ(list[1]["state"]["state"], "done") << list.dump();
  EXPECT_TRUE(read_file(home_ / "back/big.bin") == bytes);
  EXPECT_EQ(mtime_of(home_ / "back/big.bin"), 1500000000);

  Exchange cleared = api->call(R"({"cmd":"transfersClearFinished"})");
  EXPECT_EQ(api->call(R"({"cmd":"listTransfers"})").reply["value"], json::array());
  // Both removals are told in one event, which may come after the reply
  // (changes go out at most every tenth of a second).
  std::vector<json> removals;
  std::vector<json> seen = cleared.events;
  for (const auto until = std::chrono::steady_clock::now() + 10s;;) {
    for (const json& event : seen) {
      if (event["event"] == "transfersChanged" && !event["data"]["removed"].empty()) removals.push_back(event);
    }
    if (!removals.empty() || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(50ms);
    seen = api->call(R"({"cmd":"listTransfers"})").events;
  }
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0]["data"]["removed"].size(), 2u);
}

TEST_F(TransferE2e, EachConflictRuleSettlesAnExistingTarget) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  struct Case {
    std::string policy;
    std::int64_t source_time;  // the target's time is 2000000000
    std::string state;
    std::string target_content;
    std::string renamed_content;  // "report (1).txt", empty when absent
  };
  const std::vector<Case> cases = {
      {"skip", 2100000000, "skipped", "old", ""},
      {"overwrite", 1000000000, "done", "new", ""},
      {"overwriteIfNewer", 2000000000, "skipped", "old", ""},
      {"overwriteIfNewer", 2000000001, "done", "new", ""},
      {"rename", 2100000000, "done", "old", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy + " " + std::to_string(c.source_time));
    const fs::path dir = sshd->home() / ("c-" + c.policy + std::to_string(c.source_time));
    write_file(dir / "report.txt", "old");
    set_mtime(dir / "report.txt", 2000000000);
    const fs::path source = home_ / "src/report.txt";
    write_file(source, "new");
    ::chmod(source.c_str(), 0604);
    set_mtime(source, c.source_time);
    const std::string remote_dir = names_["home"] + "/" + dir.filename().string();
    const json made = enqueue(*api, local, source.string(), remote(), remote_dir, c.policy);
    const json record = wait_one(*api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
    EXPECT_EQ(record["state"]["state"], c.state) << record.dump();
    if (c.state == "done") {
      // Both kept, whether the copy took a free name or replaced a file.
      const fs::path written = dir / (c.renamed_content.empty() ? "report.txt" : "report (1).txt");
      EXPECT_EQ(mtime_of(written), c.source_time);
      EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, fs::perms(0604));
    }
    EXPECT_EQ(read_file(dir / "report.txt"), c.target_content);
    EXPECT_EQ(fs::exists(dir / "report (1).txt"), !c.renamed_content.empty());
    if (!c.renamed_content.empty()) {
      EXPECT_EQ(read_file(dir / "report (1).txt"), c.renamed_content);
      EXPECT_EQ(record["name"], "report (1).txt");
      EXPECT_EQ(record["toPath"], remote_dir + "/report (1).txt");
    }
  }
}

// A move deletes its source only once the copy is in place: a skipped or
// failed copy must leave the only copy there is.
TEST_F(TransferE2e, AMoveRemovesItsSourceOnlyWhenTheCopyWasMade) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  struct Case {
    std::string name;
    std::string policy;
    bool target_exists;
    std::string state;
    bool source_kept;
  };
  const std::vector<Case> cases = {
      {"copied", "overwrite", false, "done", false},
      {"replaced", "overwrite", true, "done", false},
      {"skipped", "skip", true, "skipped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = sshd->home() / ("move-" + c.name);
    fs::create_directories(dir);
    if (c.target_exists) write_file(dir / "notes.txt", "old");
    const fs::path source = home_ / ("moving-" + c.name) / "notes.txt";
    write_file(source, "moved");
    const json made =
        enqueue(*api, local, source.string(), remote(), names_["home"] + "/move-" + c.name, c.policy, true);
    ASSERT_EQ(made.size(), 1u);
    const json record = wait_one(*api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
    EXPECT_EQ(record["state"]["state"], c.state) << record.dump();
    EXPECT_EQ(fs::exists(source), c.source_kept);
    EXPECT_EQ(read_file(dir / "notes.txt"), c.source_kept ? "old" : "moved");
  }
  // A copy that fails leaves its source too.
  const fs::path source = home_ / "moving-failed/notes.txt";
  write_file(source, "moved");
  const json made =
      enqueue(*api, local, source.string(), remote(), names_["home"] + "/no such folder", "overwrite", true);
  ASSERT_EQ(made.size(), 1u);
  const json record = wait_one(*api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
  EXPECT_EQ(record["state"]["state"], "failed") << record.dump();
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(TransferE2e, AskingIsAnsweredOncePerBatchWithApplyToAll) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  // One at a time: with several running, questions already raised before
  // an answer for all are each answered on their own.
  EXPECT_EQ(api->call(R"({"cmd":"updateSettings","settings":{"transferParallel":1}})").reply["kind"], "settings");
  const fs::path target = sshd->home() / "asked";
  const fs::path source = home_ / "asked";
  for (const std::string name : {"a", "b", "c"}) {
    write_file(target / name, "old " + name);
    write_file(source / name, "new " + name);
  }
  write_file(source / "d", "new d");  // meets no conflict
  int asked = 0;
  const auto overwrite_all = [&](const json& question) {
    ++asked;
    EXPECT_EQ(question["sourceSize"], 5);
    EXPECT_EQ(question["targetSize"], 5);
    EXPECT_TRUE(question["targetModified"].is_number());
    return json({{"kind", "conflict"}, {"action", "overwrite"}, {"applyToAll", true}});
  };
  // The folder lands as "asked" inside the home folder: a, b, c conflict.
  enqueue(*api, local, source.string(), remote(), names_["home"], "ask");
  json list = wait_all_finished(*api, overwrite_all);
  EXPECT_EQ(asked, 1);
  for (const json& t : list) EXPECT_EQ(t["state"]["state"], "done") << t.dump();
  for (const std::string name : {"a", "b", "c", "d"}) EXPECT_EQ(read_file(target / name), "new " + name);

  // Another batch asks again; "skip" without applyToAll is asked per file.
  int skipped = 0;
  const auto skip_each = [&](const json&) {
    ++skipped;
    return json({{"kind", "conflict"}, {"action", "skip"}, {"applyToAll", false}});
  };
  api->call(R"({"cmd":"transfersClearFinished"})");
  enqueue(*api, local, source.string(), remote(), names_["home"], "ask");
  list = wait_all_finished(*api, skip_each);
  EXPECT_EQ(skipped, 4);
  for (const json& t : list) EXPECT_EQ(t["state"]["state"], "skipped");

  // Cancel given for all cancels every later conflict of the batch.
  api->call(R"({"cmd":"transfersClearFinished"})");
  write_file(source / "e", "new e");
  int cancelled = 0;
  const auto cancel_all = [&](const json&) {
    ++cancelled;
    return json({{"kind", "conflict"}, {"action", "cancel"}, {"applyToAll", true}});
  };
  enqueue(*api, local, source.string(), remote(), names_["home"], "ask");
  list = wait_all_finished(*api, cancel_all);
  EXPECT_EQ(cancelled, 1);
  for (const json& t : list) {
    EXPECT_EQ(t["state"]["state"], t["name"] == "e" ? "done" : "cancelled") << t.dump();
  }
}

TEST_F(TransferE2e, PauseAndResumeGiveTheSameBytes) {
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto api = open(names_, relay->port());
  ASSERT_TRUE(api);
  const std::string bytes = random_bytes(24 << 20, 2);
  write_file(sshd->home() / "p.bin", bytes);
  relay->set_delay(test::TcpRelay::Direction::to_client, 25ms);
  relay->set_delay(test::TcpRelay::Direction::to_server, 25ms);
  fs::create_directories(home_ / "in");
  const json made = enqueue(*api, remote(), names_["home"] + "/p.bin", local, (home_ / "in").string());
  const std::string id = made[0]["id"];
  wait_one(*api, id, [](const json& t) { return t["state"]["state"] == "running" && t["transferred"] > 1 << 20; });
  EXPECT_EQ(api->call(json({{"cmd", "transferPause"}, {"id", id}}).dump()).reply["kind"], "unit");
  const json paused = wait_one(*api, id, [](const json& t) { return t["state"]["state"] != "running"; });
  ASSERT_EQ(paused["state"]["state"], "paused") << paused.dump();
  EXPECT_EQ(paused["resumable"], true);
  const auto partial_size = fs::file_size(home_ / "in/p.bin.qorpart");
  EXPECT_GT(partial_size, 0u);
  EXPECT_LT(partial_size, bytes.size());

  relay->set_delay(test::TcpRelay::Direction::to_client, 0ms);
  relay->set_delay(test::TcpRelay::Direction::to_server, 0ms);
  const auto relayed_before = relay->bytes(test::TcpRelay::Direction::to_client);
  EXPECT_EQ(api->call(json({{"cmd", "transferResume"}, {"id", id}}).dump()).reply["kind"], "unit");
  const json done = wait_one(*api, id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(done["state"]["state"], "done") << done.dump();
  EXPECT_TRUE(read_file(home_ / "in/p.bin") == bytes);
  // The second run fetched only what was missing.
  EXPECT_LT(relay->bytes(test::TcpRelay::Direction::to_client) - relayed_before,
            bytes.size() - partial_size + (4u << 20));
}

TEST_F(TransferE2e, ACutFailsTheRunAndARetryContinuesIt) {
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto api = open(names_, relay->port());
  ASSERT_TRUE(api);
  const std::string bytes = random_bytes(24 << 20, 3);
  write_file(sshd->home() / "cut.bin", bytes);
  relay->set_delay(test::TcpRelay::Direction::to_client, 25ms);
  fs::create_directories(home_ / "in");
  const json made = enqueue(*api, remote(), names_["home"] + "/cut.bin", local, (home_ / "in").string());
  const std::string id = made[0]["id"];
  wait_one(*api, id, [](const json& t) { return t["transferred"] > 2 << 20; });
  relay->cut();
  const json failed = wait_one(*api, id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
  EXPECT_EQ(failed["state"]["error"].get<std::string>().rfind("connection error: reading " + names_["home"] + "/cut.bin: ", 0), 0u)
      << failed.dump();
  const auto partial_size = fs::file_size(home_ / "in/cut.bin.qorpart");
  EXPECT_GT(partial_size, 0u);

  relay->set_delay(test::TcpRelay::Direction::to_client, 0ms);
  const auto relayed_before = relay->bytes(test::TcpRelay::Direction::to_client);
  api->call(json({{"cmd", "transferRetry"}, {"id", id}}).dump());
  const json done = wait_one(*api, id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(done["state"]["state"], "done") << done.dump();
  EXPECT_TRUE(read_file(home_ / "in/cut.bin") == bytes);
  EXPECT_LT(relay->bytes(test::TcpRelay::Direction::to_client) - relayed_before,
            bytes.size() - partial_size + (4u << 20));
}

TEST_F(TransferE2e, ASourceChangedBetweenRunsIsCopiedFromTheStart) {
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto api = open(names_, relay->port());
  ASSERT_TRUE(api);
  write_file(sshd->home() / "ch.bin", random_bytes(16 << 20, 4));
  set_mtime(sshd->home() / "ch.bin", 1600000000);
  relay->set_delay(test::TcpRelay::Direction::to_client, 25ms);
  fs::create_directories(home_ / "in");
  const json made = enqueue(*api, remote(), names_["home"] + "/ch.bin", local, (home_ / "in").string());
  const std::string id = made[0]["id"];
  wait_one(*api, id, [](const json& t) { return t["transferred"] > 1 << 20; });
  api->call(json({{"cmd", "transferPause"}, {"id", id}}).dump());
  ASSERT_EQ(wait_one(*api, id, [](const json& t) { return t["state"]["state"] != "running"; })["state"]["state"],
            "paused");
  // Larger and newer: a resume would splice the old beginning onto it.
  const std::string changed = random_bytes(20 << 20, 5);
  write_file(sshd->home() / "ch.bin", changed);
  relay->set_delay(test::TcpRelay::Direction::to_client, 0ms);
  api->call(json({{"cmd", "transferResume"}, {"id", id}}).dump());
  const json done = wait_one(*api, id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(done["state"]["state"], "done") << done.dump();
  EXPECT_EQ(done["size"], 20 << 20);
  EXPECT_TRUE(read_file(home_ / "in/ch.bin") == changed);
}

// The tool killed while a download and an upload are half-way: a later
// start that copies the same files again continues the partial files they
// left while the sources look as they did, and removes them (copying
// afresh) once the sources have changed. Either way no partial file is
// left beside the finished ones.
TEST_F(TransferE2e, PartialFilesACrashLeftAreContinuedOrRemovedByTheNextStart) {
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  using Direction = test::TcpRelay::Direction;
  const fs::path local_in = home_ / "crash-in";
  const fs::path local_out = home_ / "crash-out";
  const fs::path remote_out = sshd->home() / "crash-out";
  const fs::path remote_in = sshd->home() / "crash-in";
  constexpr std::size_t kSize = 12 << 20;
  auto partials_in = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".qorpart")) names.insert(name);
    }
    return names;
  };
  std::optional<ApiSession> api;
  std::uint32_t seed = 40;
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "sources changed after the crash" : "sources as they were");
    const std::string name = changed ? "changed.bin" : "same.bin";
    const std::string down = random_bytes(kSize, ++seed);
    const std::string up = random_bytes(kSize, ++seed);
    write_file(remote_out / name, down);
    write_file(local_out / name, up);
    set_mtime(remote_out / name, 1600000000);
    set_mtime(local_out / name, 1600000000);
    fs::create_directories(local_in);
    fs::create_directories(remote_in);

    if (!api) {
      auto opened = open(names_, relay->port());
      ASSERT_TRUE(opened);
      api.emplace(std::move(*opened));
    }
    // Slow enough both ways that the kill finds both copies half-way.
    relay->set_delay(Direction::to_client, 25ms);
    relay->set_delay(Direction::to_server, 25ms);
    enqueue(*api, remote(), (remote_out / name).string(), local, local_in.string());
    enqueue(*api, local, (local_out / name).string(), remote(), remote_in.string());
    const fs::path down_partial = local_in / (name + ".qorpart");
    const fs::path up_partial = remote_in / (name + ".qorpart");
    auto size_of = [](const fs::path& path) {
      std::error_code error;
      const auto size = fs::file_size(path, error);
      return error ? 0 : size;
    };
    const bool halfway = test::wait_until(
        [&] { return size_of(down_partial) > (2u << 20) && size_of(up_partial) > (2u << 20); }, 30s);
    ::kill(api->process().pid(), SIGKILL);
    ASSERT_TRUE(api->process().wait_exit(30s));
    api.reset();
    ASSERT_TRUE(halfway) << size_of(down_partial) << " and " << size_of(up_partial) << " bytes";
    const auto down_kept = size_of(down_partial);
    const auto up_kept = size_of(up_partial);
    ASSERT_LT(down_kept, kSize);
    ASSERT_LT(up_kept, kSize);

    // Same sizes, other bytes and times: a continued file would keep its
    // old beginning.
    const std::string down_now = changed ? random_bytes(kSize, ++seed) : down;
    const std::string up_now = changed ? random_bytes(kSize, ++seed) : up;
    if (changed) {
      write_file(remote_out / name, down_now);
      write_file(local_out / name, up_now);
    }
    relay->set_delay(Direction::to_client, 0ms);
    relay->set_delay(Direction::to_server, 0ms);

    auto restarted = start("after-" + name);
    ASSERT_TRUE(restarted);
    api.emplace(std::move(*restarted));
    ASSERT_EQ(api->call(R"({"cmd":"vaultUnlock","password":"correct horse battery"})").reply["kind"], "vaultStatus");
    std::vector<std::string> events;
    const json opened = open_sftp(*api, sshd->user(), relay->port(), names_["key"], events);
    ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
    names_["ep"] = sftp(opened["value"]["id"]);
    const auto fetched_before = relay->bytes(Direction::to_client);
    const auto sent_before = relay->bytes(Direction::to_server);
    enqueue(*api, remote(), (remote_out / name).string(), local, local_in.string());
    enqueue(*api, local, (local_out / name).string(), remote(), remote_in.string());
    const json list = wait_all_finished(*api);
    for (const json& t : list) EXPECT_EQ(t["state"]["state"], "done") << t.dump();
    EXPECT_TRUE(read_file(local_in / name) == down_now);
    EXPECT_TRUE(read_file(remote_in / name) == up_now);
    EXPECT_EQ(partials_in(local_in), std::set<std::string>{});
    EXPECT_EQ(partials_in(remote_in), std::set<std::string>{});
    if (!changed) {
      // Only what the partial files lacked went over the link.
      EXPECT_LT(relay->bytes(Direction::to_client) - fetched_before, kSize - down_kept + (1u << 20));
      EXPECT_LT(relay->bytes(Direction::to_server) - sent_before, kSize - up_kept + (1u << 20));
    }
  }
}

TEST_F(TransferE2e, OneFileQueuedTwiceEndsWhole) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  const std::string bytes = random_bytes(32 << 20, 6);
  write_file(sshd->home() / "twice.bin", bytes);
  fs::create_directories(home_ / "in");
  const json first = enqueue(*api, remote(), names_["home"] + "/twice.bin", local, (home_ / "in").string());
  const json second = enqueue(*api, remote(), names_["home"] + "/twice.bin", local, (home_ / "in").string());
  EXPECT_NE(first[0]["batch"], second[0]["batch"]);
  const json list = wait_all_finished(*api);
  ASSERT_EQ(list.size(), 2u);
  for (const json& t : list) EXPECT_EQ(t["state"]["state"], "done") << t.dump();
  EXPECT_TRUE(read_file(home_ / "in/twice.bin") == bytes);
  EXPECT_FALSE(fs::exists(home_ / "in/twice.bin.qorpart"));
}

TEST_F(TransferE2e, ATreeKeepsEmptyFoldersAndLeavesOutEveryLinkSayingWhy) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  const fs::path tree = sshd->home() / "tree";
  fs::create_directories(tree / "empty/deeper");
  write_file(tree / "sub/f.txt", "file");
  write_file(tree / "top.txt", "top");
  fs::create_symlink("sub/f.txt", tree / "to-file");
  fs::create_directory_symlink("sub", tree / "to-dir");
  fs::create_directories(home_ / "in");

  const json made = enqueue(*api, remote(), names_["home"] + "/tree", local, (home_ / "in").string());
  std::map<std::string, json> by_name;
  for (const json& t : made) by_name[t["name"]] = t;
  ASSERT_EQ(by_name.size(), 4u) << made.dump();
  for (const json& t : made) EXPECT_EQ(t["batch"], made[0]["batch"]);
  for (const std::string name : {"f.txt", "top.txt"}) {
    EXPECT_EQ(by_name[name]["state"]["state"], "queued") << name;
    EXPECT_TRUE(by_name[name]["note"].is_null()) << name;
  }
  // Neither link is followed, and each says so.
  EXPECT_EQ(by_name["to-file"]["state"]["state"], "skipped");
  EXPECT_EQ(by_name["to-file"]["note"], "a link: links are not followed");
  EXPECT_EQ(by_name["to-dir"]["state"]["state"], "skipped");
  EXPECT_EQ(by_name["to-dir"]["note"], "a link to a folder: links are not followed");
  wait_all_finished(*api);
  EXPECT_TRUE(fs::is_directory(home_ / "in/tree/empty/deeper"));
  EXPECT_EQ(read_file(home_ / "in/tree/sub/f.txt"), "file");
  EXPECT_EQ(read_file(home_ / "in/tree/top.txt"), "top");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "in/tree/to-file")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "in/tree/to-dir")));

  // A tree of empty folders queues nothing.
  fs::create_directories(tree / "hollow/a/b");
  EXPECT_EQ(enqueue(*api, remote(), names_["home"] + "/tree/hollow", local, (home_ / "in").string()), json::array());
  EXPECT_TRUE(fs::is_directory(home_ / "in/hollow/a/b"));
}

// What the page keeps from the queue's events alone: each transfer and
// folder copy in the record with the highest revision, the copies that
// ended, and every event's number.
struct QueueView {
  std::map<std::string, json> transfers;
  std::map<std::string, json> groups;
  std::vector<std::string> ended;
  std::vector<json> removals;
  std::vector<std::uint64_t> seqs;

  void take(const std::vector<json>& events) {
    for (const json& event : events) {
      if (event["event"] != "transfersChanged") continue;
      const json& data = event["data"];
      seqs.push_back(data["seq"].get<std::uint64_t>());
      for (const json& t : data["transfers"]) keep(transfers, t);
      for (const json& g : data["groups"]) keep(groups, g);
      for (const json& id : data["endedGroups"]) ended.push_back(id);
      if (!data["removed"].empty() || !data["removedGroups"].empty()) removals.push_back(data);
    }
  }
  static void keep(std::map<std::string, json>& into, const json& record) {
    json& held = into[record["id"]];
    if (held.is_null() || held["revision"].get<std::uint64_t>() < record["revision"].get<std::uint64_t>()) held = record;
  }
  // Reads the queue (which also brings the events printed before the
  // reply) until `done` holds for this view.
  void follow(ApiSession& api, const std::function<bool(const QueueView&)>& done) {
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      take(api.call(R"({"cmd":"listTransfers"})").events);
      if (done(*this)) return;
      std::this_thread::sleep_for(50ms);
    }
    // What the events left behind, and what the queue itself lists, so a
    // stall shows which copy or lane stopped moving.
    std::string unfinished;
    for (const auto& [id, t] : transfers)
      if (!finished(t["state"])) unfinished += "\n  " + t.dump();
    std::string listed;
    // The reply is kept: a loop over a member of the call's temporary would
    // read freed memory.
    const json queue = api.call(R"({"cmd":"listTransfers"})").reply["value"];
    for (const json& t : queue)
      if (!finished(t["state"])) listed += "\n  " + t.dump();
    std::string copies;
    for (const auto& [id, g] : groups) copies += "\n  " + g.dump();
    ADD_FAILURE() << "the events never showed it; ended copies: " << ended.size() << "\nfolder copies:" << copies
                  << "\nunfinished by the events:" << unfinished << "\nunfinished in the queue:" << listed;
  }
};

TEST_F(TransferE2e, AFolderCopyIsOneGroupCountedToItsEndWithWhatItLeftOut) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  const fs::path tree = sshd->home() / "group";
  std::uint64_t bytes = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string body(100 + i, 'x');
    write_file(tree / (i % 2 ? "deep/inner" : "top") / ("f" + std::to_string(i)), body);
    bytes += body.size();
  }
  fs::create_symlink("top/f0", tree / "to-file");
  fs::create_symlink("nowhere", tree / "dangling");
  fs::create_directory_symlink("deep", tree / "to-dir");
  write_file(sshd->home() / "single.txt", "one");
  fs::create_directories(home_ / "in");

  // One request: the folder and a file on its own, one batch, one group.
  const json command = {{"cmd", "transferEnqueue"},
                        {"items",
                         {{{"from", remote()}, {"fromPath", names_["home"] + "/group"}, {"to", local},
                           {"toDir", (home_ / "in").string()}, {"deleteSourceAfter", false}},
                          {{"from", remote()}, {"fromPath", names_["home"] + "/single.txt"}, {"to", local},
                           {"toDir", (home_ / "in").string()}, {"deleteSourceAfter", false}}}}};
  QueueView view;
  const Exchange enqueued = api->call(command.dump());
  view.take(enqueued.events);
  const json made = enqueued.reply["value"];
  ASSERT_EQ(made.size(), 44u) << made.dump();
  const json group = made[0]["group"];
  ASSERT_TRUE(group.is_string());
  for (std::size_t i = 0; i < 43; ++i) EXPECT_EQ(made[i]["group"], group) << made[i].dump();
  EXPECT_TRUE(made[43]["group"].is_null());
  EXPECT_EQ(made[43]["batch"], made[0]["batch"]);

  view.follow(*api, [&](const QueueView& v) {
    return !v.ended.empty() && v.transfers.size() == 44 &&
           std::all_of(v.transfers.begin(), v.transfers.end(), [](const auto& t) { return finished(t.second["state"]); });
  });
  // The events alone end every transfer in the state the queue lists.
  const json listed_now = api->call(R"({"cmd":"listTransfers"})").reply["value"];
  for (const json& listed : listed_now) {
    EXPECT_EQ(view.transfers[listed["id"]]["state"], listed["state"]) << listed.dump();
  }
  for (std::size_t i = 1; i < view.seqs.size(); ++i) EXPECT_EQ(view.seqs[i], view.seqs[i - 1] + 1);
  EXPECT_EQ(view.ended, std::vector<std::string>{group.get<std::string>()});
  json counted = view.groups[group];
  EXPECT_EQ(counted["name"], "group");
  EXPECT_EQ(counted["toDir"], (home_ / "in").string());
  EXPECT_EQ(counted["toPath"], (home_ / "in/group").string());
  EXPECT_EQ(counted["fromPath"], names_["home"] + "/group");
  for (const auto& [key, value] : std::map<std::string, json>{{"total", 43}, {"done", 40}, {"skipped", 3},
                                                              {"queued", 0}, {"running", 0}, {"paused", 0},
                                                              {"cancelled", 0}, {"failed", 0}, {"ended", true},
                                                              {"size", bytes}, {"transferred", bytes}}) {
    EXPECT_EQ(counted[key], value) << key << ": " << counted.dump();
  }
  EXPECT_EQ(counted["leftOut"],
            "3 links left out (1 to a folder, 2 to a file or nothing): links inside a copied folder are not followed");
  EXPECT_EQ(read_file(home_ / "in/group/deep/inner/f39"), std::string(139, 'x'));

  // Clearing the group takes its 43 rows in one event and leaves the file
  // queued on its own.
  // The removal may be printed before the clear's own reply, so its events
  // are read as well as the ones that follow.
  view.take(api->call(json({{"cmd", "transfersClearFinished"}, {"id", group}}).dump()).events);
  view.follow(*api, [](const QueueView& v) { return !v.removals.empty(); });
  ASSERT_EQ(view.removals.size(), 1u);
  EXPECT_EQ(view.removals[0]["removed"].size(), 43u);
  EXPECT_EQ(view.removals[0]["removedGroups"], json::array({group}));
  const json left = api->call(R"({"cmd":"listTransfers"})").reply["value"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "single.txt");
  const json missing = api->call(json({{"cmd", "transferCancel"}, {"id", group}}).dump()).reply;
  EXPECT_EQ(missing.value("code", json()), "notFound") << missing.dump();
}

TEST_F(TransferE2e, CancellingAFolderCopyStopsItsFilesAndNoOther) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  // The cancelled copy's files are large enough that those already in
  // flight when the cancel comes are still mid-copy, whatever the machine's
  // load lets through between the enqueue and the cancel: a worker reads the
  // cancel at each block, so they end cancelled too.
  for (int i = 0; i < 300; ++i) {
    write_file(sshd->home() / "keep" / ("f" + std::to_string(i)), std::string(2048, 'y'));
    write_file(sshd->home() / "stop" / ("f" + std::to_string(i)), std::string(512 * 1024, 'y'));
  }
  fs::create_directories(home_ / "in");
  json items = json::array();
  for (const std::string name : {"keep", "stop"}) {
    items.push_back({{"from", remote()}, {"fromPath", names_["home"] + "/" + name}, {"to", local},
                     {"toDir", (home_ / "in").string()}, {"deleteSourceAfter", false}});
  }
  // The queue's events can come before a reply and are then handed back with
  // it: the view takes those too, or a copy that ended that early is never
  // seen to end.
  QueueView view;
  const Exchange enqueued = api->call(json({{"cmd", "transferEnqueue"}, {"items", items}}).dump());
  view.take(enqueued.events);
  const json made = enqueued.reply["value"];
  ASSERT_EQ(made.size(), 600u);
  const json keep = made[0]["group"];
  const json stop = made[599]["group"];
  ASSERT_NE(keep, stop);
  const Exchange cancelled = api->call(json({{"cmd", "transferCancel"}, {"id", stop}}).dump());
  view.take(cancelled.events);
  EXPECT_EQ(cancelled.reply["kind"], "unit");

  view.follow(*api, [](const QueueView& v) { return v.ended.size() == 2; });
  json kept = view.groups[keep];
  json stopped = view.groups[stop];
  EXPECT_EQ(kept["done"], 300) << kept.dump();
  EXPECT_EQ(stopped["total"], 300);
  // The files already running when the cancel came may have finished.
  EXPECT_GT(stopped["cancelled"].get<int>(), 250) << stopped.dump();
  EXPECT_EQ(stopped["cancelled"].get<int>() + stopped["done"].get<int>(), 300) << stopped.dump();
  EXPECT_EQ(stopped["failed"], 0);
}

TEST_F(TransferE2e, CopiesOntoThemselvesAndIntoThemselvesAreRefused) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  write_file(home_ / "self/x.txt", "keep");
  const std::string self = (home_ / "self").string();
  const std::vector<Step> steps = {
      {json({{"cmd", "transferEnqueue"},
             {"items", {{{"from", local}, {"fromPath", self + "/x.txt"}, {"to", local}, {"toDir", self},
                         {"deleteSourceAfter", false}}}},
             {"options", {{"conflict", "overwrite"}, {"preserveTimes", true}, {"preservePermissions", false}}}})
           .dump(),
       error("invalidInput", self + "/x.txt cannot be copied onto itself")},
      {json({{"cmd", "transferEnqueue"},
             {"items", {{{"from", local}, {"fromPath", self}, {"to", local}, {"toDir", self},
                         {"deleteSourceAfter", false}}}},
             {"options", nullptr}})
           .dump(),
       error("invalidInput", self + " cannot be copied into itself")},
      {R"({"cmd":"listTransfers"})", reply("transfers"), {},
       [](const json& v, Names&) { EXPECT_EQ(v, json::array()); }},
      {R"({"cmd":"transferCancel","id":"5b0e7d8e-8a3e-4a53-9c3e-1d6c1e0f9a11"})",
       error("notFound", "not found: transfer 5b0e7d8e-8a3e-4a53-9c3e-1d6c1e0f9a11")},
  };
  run_steps(*api, steps, names_);
  EXPECT_EQ(read_file(home_ / "self/x.txt"), "keep");
}

TEST_F(TransferE2e, DropbearCarriesCopiesBothWays) {
  if (auto reason = test::DropbearHost::unavailable_reason()) GTEST_SKIP() << *reason;
  auto dropbear = test::DropbearHost::start({.authorized_keys = {test::user_key().public_text}});
  ASSERT_TRUE(dropbear) << dropbear.error();
  auto api = start_with_key(names_);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, dropbear->user(), dropbear->port(), names_["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  const json side = json::parse(sftp(opened["value"]["id"]));
  const std::string home = opened["value"]["home"];
  const std::string bytes = random_bytes(8 << 20, 7);
  write_file(home_ / "d/db.bin", bytes);
  enqueue(*api, local, (home_ / "d/db.bin").string(), side, home);
  json list = wait_all_finished(*api);
  ASSERT_EQ(list[0]["state"]["state"], "done") << list.dump();
  EXPECT_TRUE(read_file(dropbear->home() / "db.bin") == bytes);
  fs::create_directories(home_ / "back");
  enqueue(*api, side, home + "/db.bin", local, (home_ / "back").string());
  list = wait_all_finished(*api);
  ASSERT_EQ(list[1]["state"]["state"], "done") << list.dump();
  EXPECT_TRUE(read_file(home_ / "back/db.bin") == bytes);
}

// --- Remote editing -----------------------------------------------------------

TEST_F(TransferE2e, AnEditIsUploadedOnEverySaveInPlaceOrByRenameKeepingTheMode) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  write_file(sshd->home() / "notes.txt", "first");
  ::chmod((sshd->home() / "notes.txt").c_str(), 0600);
  fs::create_directories(sshd->home() / "folder");

  Exchange started = api->call(fill(R"({"cmd":"remoteEditStart","sftpId":"@id@","path":"@home@/notes.txt"})", names_));
  ASSERT_EQ(started.reply["kind"], "remoteEdit") << started.reply.dump();
  const json info = started.reply["value"];
  EXPECT_EQ(info["sftpId"], names_["id"]);
  EXPECT_EQ(info["remotePath"], names_["home"] + "/notes.txt");
  const fs::path copy = info["localPath"].get<std::string>();
  EXPECT_EQ(copy.filename(), "notes.txt");
  EXPECT_EQ(copy.parent_path().parent_path(), temp_->path() / "runtime/Qorvane/Qorvane-edit");
  EXPECT_EQ(read_file(copy), "first");
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto wait_saved = [&](const std::string& expected) {
    std::vector<json> saved;
    test::wait_until(
        [&] {
          for (const json& e : api->call(R"({"cmd":"listTransfers"})").events)
            if (e["event"] == "remoteEditSaved") saved.push_back(e);
          return !saved.empty() && read_file(sshd->home() / "notes.txt") == expected;
        },
        10s);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back()["data"]["edit"], info);
    EXPECT_EQ(saved.back()["data"]["error"], nullptr);
    EXPECT_EQ(read_file(sshd->home() / "notes.txt"), expected);
    struct stat st {};
    ::stat((sshd->home() / "notes.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(sshd->home() / "notes.txt.qorpart"));
    EXPECT_FALSE(fs::exists(sshd->home() / "notes.txt.qorold"));
  };
  // Saved in place.
  { std::ofstream(copy, std::ios::trunc) << "second"; }
  wait_saved("second");
  // Saved by writing another file and renaming it over the copy.
  write_file(copy.parent_path() / ".notes.txt.swp", "third");
  fs::rename(copy.parent_path() / ".notes.txt.swp", copy);
  wait_saved("third");

  const std::string stop = json({{"cmd", "remoteEditStop"}, {"id", info["id"]}}).dump();
  EXPECT_EQ(api->call(stop).reply["kind"], "unit");
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_EQ(api->call(stop).reply["message"], "not found: edit " + info["id"].get<std::string>());
  const std::vector<Step> refusals = {
      {R"({"cmd":"remoteEditStart","sftpId":"@id@","path":"@home@/folder"})",
       error("invalidInput", "folders cannot be opened in an editor")},
      {R"({"cmd":"remoteEditStart","sftpId":"@id@","path":"@home@/missing"})",
       error("notFound", "not found: @home@/missing: no such file or folder")},
  };
  run_steps(*api, refusals, names_);
  // Nothing is left behind by the refused starts.
  EXPECT_TRUE(fs::is_empty(copy.parent_path().parent_path()));
}

// A save never overwrites a change made on the host since the file was
// opened; an edit of a link writes to the file it names and leaves the link;
// the working copies go at a lock, at the engine's exit and, for any an
// earlier run left, at the next start.
TEST_F(TransferE2e, AnEditKeepsHostChangesWritesThroughLinksAndLeavesNoWorkingCopy) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  write_file(sshd->home() / "real.conf", "one");
  fs::create_symlink("real.conf", sshd->home() / "linked.conf");
  const fs::path edit_root = temp_->path() / "runtime/Qorvane/Qorvane-edit";

  Exchange started = api->call(fill(R"({"cmd":"remoteEditStart","sftpId":"@id@","path":"@home@/linked.conf"})", names_));
  ASSERT_EQ(started.reply["kind"], "remoteEdit") << started.reply.dump();
  const json info = started.reply["value"];
  EXPECT_EQ(info["remotePath"], names_["home"] + "/real.conf");
  const fs::path copy = info["localPath"].get<std::string>();
  EXPECT_EQ(read_file(copy), "one");

  // The next save's event, and its error (null when it went up).
  const auto save = [&](const std::string& text) {
    { std::ofstream(copy, std::ios::trunc) << text; }
    json error;
    EXPECT_TRUE(test::wait_until(
        [&] {
          for (const json& e : api->call(R"({"cmd":"listTransfers"})").events) {
            if (e["event"] != "remoteEditSaved") continue;
            error = e["data"]["error"];
            return true;
          }
          return false;
        },
        10s));
    return error;
  };
  EXPECT_EQ(save("two"), nullptr);
  EXPECT_EQ(read_file(sshd->home() / "real.conf"), "two");
  EXPECT_TRUE(fs::is_symlink(sshd->home() / "linked.conf"));
  EXPECT_EQ(fs::read_symlink(sshd->home() / "linked.conf"), "real.conf");

  // Someone changes the file on the host; the next save is refused.
  write_file(sshd->home() / "real.conf", "changed on the host");
  const json refused = save("three");
  ASSERT_TRUE(refused.is_string()) << refused.dump();
  EXPECT_NE(refused.get<std::string>().find("was changed on the host since it was opened here"), std::string::npos)
      << refused;
  EXPECT_EQ(read_file(sshd->home() / "real.conf"), "changed on the host");

  // A lock ends the edit and its working copy goes.
  EXPECT_EQ(api->call(R"({"cmd":"vaultLock"})").reply["kind"], "vaultStatus");
  // The folder goes first, then the lock file beside it.
  EXPECT_TRUE(test::wait_until([&] { return fs::is_empty(edit_root); }, 10s)) << copy;

  // An edit open when the engine exits goes with it.
  ASSERT_EQ(api->call(R"({"cmd":"vaultUnlock","password":"correct horse battery"})").reply["kind"], "vaultStatus");
  std::vector<std::string> events;
  const json reopened = open_sftp(*api, sshd->user(), sshd->port(), names_["key"], events);
  ASSERT_EQ(reopened["kind"], "sftp") << reopened.dump();
  names_["id"] = reopened["value"]["id"];
  Exchange again = api->call(fill(R"({"cmd":"remoteEditStart","sftpId":"@id@","path":"@home@/real.conf"})", names_));
  ASSERT_EQ(again.reply["kind"], "remoteEdit") << again.reply.dump();
  const fs::path second = again.reply["value"]["localPath"].get<std::string>();
  EXPECT_TRUE(fs::exists(second));
  api->finish();
  EXPECT_FALSE(fs::exists(second.parent_path()));

  // What a run that ended without cleaning up left is gone at the next start.
  write_file(edit_root / "0f0e0d0c-0b0a-4908-8706-050403020100/left.txt", "left behind");
  auto next = start("next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->call(R"({"cmd":"listSftp"})").reply["kind"], "sftpSessions");
  EXPECT_TRUE(fs::is_empty(edit_root));
  next->finish();
}

std::uint32_t permission_bits(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A folder of small files, a few of them more than a block.
std::map<std::string, std::string> write_many(const fs::path& folder, int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    const std::size_t size = i % 40 == 7 ? (600 << 10) + i : 1 + (static_cast<std::size_t>(i) * 7919) % 20000;
    files[name] = random_bytes(size, static_cast<std::uint32_t>(i + 100));
    write_file(folder / name, files[name]);
  }
  return files;
}

std::size_t count_in(const json& list, const std::string& state) {
  std::size_t n = 0;
  for (const json& t : list) n += t["state"]["state"] == state ? 1 : 0;
  return n;
}

// Sixteen files in flight at once on one session, each with its requests
// sent together: a cut while they run fails those it hits, and no file
// stands at its final name unless it is whole; a retry of the folder
// finishes the rest, leaving no working file behind. Both ways.
TEST_F(TransferE2e, ACutAmongManyFilesInFlightLeavesOnlyWholeFilesAtTheirNames) {
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto api = open(names_, relay->port());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->call(R"({"cmd":"updateSettings","settings":{"transferParallel":16}})").reply["kind"], "settings");
  relay->set_delay(test::TcpRelay::Direction::to_client, 10ms);
  relay->set_delay(test::TcpRelay::Direction::to_server, 10ms);
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const std::string side = upload ? "up" : "down";
    const fs::path from = (upload ? home_ : sshd->home()) / ("many-" + side);
    const fs::path into = (upload ? sshd->home() : home_) / ("into-" + side);
    const auto files = write_many(from, 200);
    fs::create_directories(into);
    const std::string from_path = upload ? from.string() : names_["home"] + "/many-" + side;
    const std::string into_path = upload ? names_["home"] + "/into-" + side : into.string();
    // The files' way stops after half their bytes, so the cut lands while
    // copies are in flight however fast they go; the small files among the
    // first are done well before that.
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();
    relay->stall_after(upload ? test::TcpRelay::Direction::to_server : test::TcpRelay::Direction::to_client,
                       total / 2);
    const json made = enqueue(*api, upload ? local : remote(), from_path, upload ? remote() : local, into_path);
    ASSERT_EQ(made.size(), files.size());
    const std::string batch = made[0]["batch"];
    wait_list(*api, [](const json& list) { return count_in(list, "done") >= 10; });
    relay->cut();
    relay->stall(false);
    json list = wait_all_finished(*api);
    EXPECT_GE(count_in(list, "failed"), 1u) << "the cut came after every file was done";
    for (const auto& [name, bytes] : files) {
      const fs::path landed = into / ("many-" + side) / name;
      if (fs::exists(landed)) {
        EXPECT_TRUE(read_file(landed) == bytes) << name << " is not whole";
      }
    }
    for (const json& t : list) {
      if (t["batch"] != batch || t["state"]["state"] != "done") continue;
      EXPECT_TRUE(fs::exists(into / ("many-" + side) / t["name"].get<std::string>())) << t.dump();
    }

    api->call(json({{"cmd", "transferRetry"}, {"id", batch}}).dump());
    list = wait_all_finished(*api);
    EXPECT_EQ(count_in(list, "done"), files.size()) << list.dump();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(into / ("many-" + side))) left.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const auto& [name, bytes] : files) {
      expected.insert(name);
      EXPECT_TRUE(read_file(into / ("many-" + side) / name) == bytes) << name;
    }
    EXPECT_EQ(left, expected);
    api->call(R"({"cmd":"transfersClearFinished"})");
  }
}

// One file of a folder that cannot be put in place (a folder with files in
// it stands at its name) fails with its own error; the files in flight
// beside it, and the one whose working name the user holds, end whole.
TEST_F(TransferE2e, AFailingFileAmongManyInFlightFailsAlone) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->call(R"({"cmd":"updateSettings","settings":{"transferParallel":16}})").reply["kind"], "settings");
  const auto files = write_many(sshd->home() / "many", 120);
  const fs::path into = home_ / "in";
  write_file(into / "many/f0060/inside.txt", "keeps f0060 from being replaced");
  write_file(into / "many/f0061.qorpart", "the user's own part file");
  const json made = enqueue(*api, remote(), names_["home"] + "/many", local, into.string());
  ASSERT_EQ(made.size(), files.size());
  const json list = wait_all_finished(*api);
  for (const json& t : list) {
    const std::string name = t["name"];
    SCOPED_TRACE(name);
    if (name == "f0060") {
      ASSERT_EQ(t["state"]["state"], "failed") << t.dump();
      EXPECT_NE(t["state"]["error"].get<std::string>().find("f0060"), std::string::npos) << t.dump();
      continue;
    }
    EXPECT_EQ(t["state"]["state"], "done") << t.dump();
    EXPECT_EQ(t["transferred"], files.at(name).size());
    EXPECT_TRUE(read_file(into / "many" / name) == files.at(name));
  }
  EXPECT_EQ(read_file(into / "many/f0060/inside.txt"), "keeps f0060 from being replaced");
  EXPECT_EQ(read_file(into / "many/f0061.qorpart"), "the user's own part file");
}

// The files under a folder (its own working files included), by name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

bool settled(const json& list) {
  for (const json& t : list) {
    if (t["state"]["state"] == "queued" || t["state"]["state"] == "running") return false;
  }
  return true;
}

// The link goes as a copy's partial file is created, before the create's
// answer: the file stands there and the copy cannot tell. Each run the
// link takes (`cuts` of them) fails holding it, and the retry after them
// removes it and ends with only the whole file in the folder, not a second
// partial file beside the first.
void TransferE2e::lost_create_then_retry(HostileHost& host, int cuts) {
  const std::string bytes = random_bytes(40 << 10, 9);
  write_file(home_ / "out/lost.bin", bytes);
  const fs::path into = host.server.home() / "in";
  fs::create_directories(into);
  const json made = enqueue(host.api, local, (home_ / "out/lost.bin").string(), remote(), host.home + "/in");
  ASSERT_EQ(made.size(), 1u) << made.dump();
  const std::string id = made[0]["id"];
  for (int cut = 0; cut < cuts; ++cut) {
    if (cut > 0) host.api.call(json({{"cmd", "transferRetry"}, {"id", id}}).dump());
    const json failed = wait_one(host.api, id, [](const json& t) { return finished(t["state"]); });
    ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
    EXPECT_EQ(names_in(into), std::set<std::string>{"lost.bin.qorpart"});
  }

  host.api.call(json({{"cmd", "transferRetry"}, {"id", id}}).dump());
  const json done = wait_one(host.api, id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(done["state"]["state"], "done") << done.dump();
  EXPECT_TRUE(read_file(into / "lost.bin") == bytes);
  EXPECT_EQ(names_in(into), std::set<std::string>{"lost.bin"});
}

TEST_F(TransferE2e, APartialFileWhoseCreateTheLinkTookGoesWithTheRetry) {
  auto host = open_hostile(test::HostileMode::lost_create);
  ASSERT_TRUE(host);
  lost_create_then_retry(*host, 1);
}

// The link goes with the answers to both the look at the partial file's
// name and its create, so the copy cannot tell whether the file there is
// its own; then again as the retry looks at that file. The next retry
// still knows the file may be this copy's.
TEST_F(TransferE2e, APartialFileWhoseCreateTheLinkTookOutlivesACutOfItsLook) {
  auto host = open_hostile(test::HostileMode::lost_look_twice);
  ASSERT_TRUE(host);
  lost_create_then_retry(*host, 2);
}

// The tool killed after a create whose answer (and that of the look before
// it) the link took: the next start's copy of that file finds the empty
// partial file on the record and removes it, rather than leaving it beside
// the copy as the user's.
TEST_F(TransferE2e, APartialFileWhoseCreateTheLinkTookGoesWithTheNextStart) {
  auto host = open_hostile(test::HostileMode::lost_look);
  ASSERT_TRUE(host);
  const std::string bytes = random_bytes(40 << 10, 11);
  write_file(home_ / "out/crashed.bin", bytes);
  const fs::path into = host->server.home() / "in";
  fs::create_directories(into);
  const json made = enqueue(host->api, local, (home_ / "out/crashed.bin").string(), remote(), host->home + "/in");
  ASSERT_EQ(made.size(), 1u) << made.dump();
  const std::string id = made[0]["id"];
  const json failed = wait_one(host->api, id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
  ASSERT_EQ(names_in(into), std::set<std::string>{"crashed.bin.qorpart"});
  ::kill(host->api.process().pid(), SIGKILL);
  ASSERT_TRUE(host->api.process().wait_exit(30s));

  auto restarted = start("after-lost-create");
  ASSERT_TRUE(restarted);
  ApiSession& api = *restarted;
  ASSERT_EQ(api.call(R"({"cmd":"vaultUnlock","password":"correct horse battery"})").reply["kind"], "vaultStatus");
  std::vector<std::string> events;
  const json opened = open_sftp(api, host->server.user(), host->server.port(), names_["key"], events);
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump();
  names_["ep"] = sftp(opened["value"]["id"]);
  const json again = enqueue(api, local, (home_ / "out/crashed.bin").string(), remote(), host->home + "/in");
  ASSERT_EQ(again.size(), 1u) << again.dump();
  const std::string again_id = again[0]["id"];
  const json done = wait_one(api, again_id, [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(done["state"]["state"], "done") << done.dump();
  EXPECT_TRUE(read_file(into / "crashed.bin") == bytes);
  EXPECT_EQ(names_in(into), std::set<std::string>{"crashed.bin"});
}

// Many files of one folder in flight at once at the default lanes, over a
// round trip long enough to act midway: the files that meet an old copy,
// among the first and midway, replace it; a pause leaves only whole files
// at their names and a resume finishes the others; a cancel of a download
// ends each file done or cancelled, with no working file left.
TEST_F(TransferE2e, ManyFilesInFlightArePausedCancelledAndMeetConflictsMidway) {
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto api = open(names_, relay->port());
  ASSERT_TRUE(api);
  relay->set_delay(test::TcpRelay::Direction::to_client, 30ms);
  relay->set_delay(test::TcpRelay::Direction::to_server, 30ms);

  const auto files = write_many(home_ / "flight", 400);
  const fs::path landed = sshd->home() / "up" / "flight";
  std::set<std::string> conflicting;
  for (const char* name : {"f0000", "f0001", "f0002", "f0300", "f0301"}) {
    write_file(landed / name, "the old one");
    conflicting.insert(name);
  }
  const json made = enqueue(*api, local, (home_ / "flight").string(), remote(), names_["home"] + "/up");
  ASSERT_EQ(made.size(), files.size());
  const std::string group = made[0]["group"];
  wait_list(*api, [](const json& list) { return count_in(list, "done") >= 10; });
  api->call(json({{"cmd", "transferPause"}, {"id", group}}).dump());
  json list = wait_list(*api, settled);
  EXPECT_GE(count_in(list, "paused"), 1u) << "the copy ended before the pause";
  EXPECT_EQ(count_in(list, "failed"), 0u) << list.dump();
  for (const json& t : list) {
    const std::string name = t["name"];
    const fs::path at = landed / name;
    if (t["state"]["state"] == "done") {
      EXPECT_TRUE(read_file(at) == files.at(name)) << name << " is not whole";
    } else if (!conflicting.contains(name)) {
      EXPECT_FALSE(fs::exists(at)) << name << " stands at its name unfinished";
    }
  }
  api->call(json({{"cmd", "transferResume"}, {"id", group}}).dump());
  list = wait_all_finished(*api);
  EXPECT_EQ(count_in(list, "done"), files.size()) << list.dump();
  std::set<std::string> expected;
  for (const auto& [name, bytes] : files) {
    expected.insert(name);
    EXPECT_TRUE(read_file(landed / name) == bytes) << name;
  }
  EXPECT_EQ(names_in(landed), expected);
  api->call(R"({"cmd":"transfersClearFinished"})");

  const fs::path into = home_ / "down";
  fs::create_directories(into);
  const json down = enqueue(*api, remote(), names_["home"] + "/up/flight", local, into.string());
  ASSERT_EQ(down.size(), files.size());
  wait_list(*api, [](const json& l) { return count_in(l, "done") >= 10; });
  api->call(json({{"cmd", "transferCancel"}, {"id", down[0]["group"]}}).dump());
  list = wait_all_finished(*api);
  EXPECT_GE(count_in(list, "cancelled"), 1u) << "the copy ended before the cancel";
  EXPECT_EQ(count_in(list, "done") + count_in(list, "cancelled"), files.size()) << list.dump();
  std::set<std::string> done;
  for (const json& t : list) {
    if (t["state"]["state"] == "done") done.insert(t["name"].get<std::string>());
  }
  for (const std::string& name : done) EXPECT_TRUE(read_file(into / "flight" / name) == files.at(name)) << name;
  EXPECT_EQ(names_in(into / "flight"), done);
}

// A folder copy on the default rule, both ways: the few files that meet an
// old copy midway among many in flight wait, holding no working file, while
// the rest land; no more of them ask at once than there are lanes, each of
// those questions is answered on its own, and an answer for all settles the
// files still waiting without asking them. A waiting file is cancelled, or
// paused and resumed, like any other.
TEST_F(TransferE2e, OnTheDefaultRuleAFewOldCopiesAskAtMostALaneEachWhileTheRestLand) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  const std::set<std::string> old = {"f0040", "f0041", "f0080", "f0119"};
  // The default transferParallel: once the other files are done, three of
  // the old copies ask and one waits.
  const std::size_t lanes = 3;
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const std::string side = upload ? "up" : "down";
    const fs::path from = (upload ? home_ : sshd->home()) / ("asking-" + side);
    const fs::path into = (upload ? sshd->home() : home_) / ("asked-" + side);
    const fs::path landed = into / ("asking-" + side);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 120; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d", i);
      files[name] = random_bytes(1 + (static_cast<std::size_t>(i) * 7919) % 20000, static_cast<std::uint32_t>(i + 900));
      write_file(from / name, files[name]);
    }
    for (const std::string& name : old) write_file(landed / name, "the old one");
    // No options: the settings' rule, "ask".
    const json made = enqueue(*api, upload ? local : remote(), upload ? from.string() : names_["home"] + "/asking-" + side,
                              upload ? remote() : local, upload ? names_["home"] + "/asked-" + side : into.string(),
                              std::nullopt);
    ASSERT_EQ(made.size(), files.size());
    ASSERT_EQ(made[0]["state"]["state"], "queued");
    std::set<std::string> all;
    for (const auto& [name, bytes] : files) all.insert(name);
    // Unanswered, the question holds back only the old copies' files, and
    // those that wait for it do so with no working file beside their
    // targets.
    json prompts;
    std::set<std::string> askers;
    json list = wait_list(*api, [&](const json& l) {
      prompts = api->call(R"({"cmd":"listPendingPrompts"})").reply["value"];
      if (prompts.size() > lanes) return true;
      askers.clear();
      std::set<std::string> there = names_in(landed);
      for (const json& p : prompts) {
        const std::string name = fs::path(p["request"]["kind"]["target"].get<std::string>()).filename().string();
        askers.insert(name);
        there.erase(name + ".qorpart");
      }
      return prompts.size() == lanes && count_in(l, "done") == files.size() - old.size() && there == all;
    });
    ASSERT_EQ(prompts.size(), lanes) << prompts.dump();
    EXPECT_EQ(count_in(list, "done"), files.size() - old.size()) << list.dump();
    for (const std::string& asker : askers) EXPECT_TRUE(old.contains(asker)) << prompts.dump();
    json waiting;
    for (const json& t : list) {
      const std::string name = t["name"];
      if (!old.contains(name)) continue;
      EXPECT_EQ(t["state"]["state"], "running") << t.dump();
      EXPECT_EQ(read_file(landed / name), "the old one");
      if (!askers.contains(name)) waiting = t;
    }
    ASSERT_FALSE(waiting.is_null());
    int asked = 0;
    const auto overwrite_all = [&](const json&) {
      ++asked;
      return json({{"kind", "conflict"}, {"action", "overwrite"}, {"applyToAll", true}});
    };
    std::set<std::string> kept;
    if (upload) {
      // A waiting file cancelled ends at once, asking nothing, and leaves
      // the old copy.
      api->call(json({{"cmd", "transferCancel"}, {"id", waiting["id"]}}).dump());
      wait_one(*api, waiting["id"], [](const json& t) { return t["state"]["state"] == "cancelled"; });
      kept.insert(waiting["name"].get<std::string>());
    } else {
      // Paused, the waiting file ends paused at once, asking nothing, while
      // the questions stay; resumed, it waits again. The asking files pause
      // once answered, and their resume takes the answer.
      api->call(json({{"cmd", "transferPause"}, {"id", made[0]["group"]}}).dump());
      list = wait_list(*api, [&](const json& l) { return count_in(l, "paused") == old.size() - lanes; });
      for (const json& t : list) {
        if (t["state"]["state"] != "paused") continue;
        EXPECT_EQ(t["name"], waiting["name"]) << t.dump();
      }
      EXPECT_EQ(api->call(R"({"cmd":"listPendingPrompts"})").reply["value"].size(), lanes);
      api->call(json({{"cmd", "transferResume"}, {"id", made[0]["group"]}}).dump());
      list = wait_list(*api, settled, overwrite_all);
      EXPECT_EQ(count_in(list, "paused"), lanes) << list.dump();
      api->call(json({{"cmd", "transferResume"}, {"id", made[0]["group"]}}).dump());
    }
    list = wait_all_finished(*api, overwrite_all);
    // Each open question took its own answer; the one left waiting took the
    // answer for all.
    EXPECT_EQ(asked, static_cast<int>(lanes));
    EXPECT_EQ(count_in(list, "done"), files.size() - kept.size()) << list.dump();
    EXPECT_EQ(names_in(landed), all);
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(read_file(landed / name) == (kept.contains(name) ? "the old one" : bytes)) << name;
    }
    api->call(R"({"cmd":"transfersClearFinished"})");
  }
}

// A server that refuses to open most files of a folder, both ways: each
// refused file fails naming itself, more of them than files go in flight
// at once, and the rest still land whole; nothing refused stands at its
// name, and no working file is left.
TEST_F(TransferE2e, FilesTheServerRefusesFailAloneAmongManyInFlight) {
  auto host = open_hostile(test::HostileMode::refusing_open);
  ASSERT_TRUE(host);
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 3 == 0 ? "f" : "refused-") + std::to_string(i);
    files[name] = random_bytes(1 + (i * 131) % 5000, static_cast<std::uint32_t>(i + 7));
    write_file(home_ / "src" / name, files[name]);
    write_file(host->server.home() / "src" / name, files[name]);
  }
  fs::create_directories(home_ / "into");
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const json made = upload ? enqueue(host->api, local, (home_ / "src").string(), remote(), host->home + "/into")
                             : enqueue(host->api, remote(), host->home + "/src", local, (home_ / "into").string());
    ASSERT_EQ(made.size(), files.size()) << made.dump();
    const json list = wait_all_finished(host->api);
    std::set<std::string> landed;
    for (const json& t : list) {
      const std::string name = t["name"];
      if (name.rfind("refused-", 0) == 0) {
        ASSERT_EQ(t["state"]["state"], "failed") << t.dump();
        EXPECT_NE(t["state"]["error"].get<std::string>().find(name), std::string::npos) << t.dump();
        continue;
      }
      EXPECT_EQ(t["state"]["state"], "done") << t.dump();
      landed.insert(name);
    }
    EXPECT_EQ(landed.size(), 100u);
    const fs::path into = (upload ? host->server.home() : home_) / "into" / "src";
    EXPECT_EQ(names_in(into), landed);
    for (const std::string& name : landed) EXPECT_TRUE(read_file(into / name) == files.at(name)) << name;
    host->api.call(R"({"cmd":"transfersClearFinished"})");
  }
}

// A server that takes few open files, and says so: a folder of small files
// goes up and comes back whole, as many at once as it takes and no more.
TEST_F(TransferE2e, ManyFilesInFlightStayWithinTheServersHandles) {
  auto host = open_hostile(test::HostileMode::few_handles);
  ASSERT_TRUE(host);
  const auto files = write_many(home_ / "few", 60);
  fs::create_directories(home_ / "back");
  const json up = enqueue(host->api, local, (home_ / "few").string(), remote(), host->home);
  ASSERT_EQ(up.size(), files.size()) << up.dump();
  json list = wait_all_finished(host->api);
  EXPECT_EQ(count_in(list, "done"), files.size()) << list.dump();
  host->api.call(R"({"cmd":"transfersClearFinished"})");
  const json down = enqueue(host->api, remote(), host->home + "/few", local, (home_ / "back").string());
  ASSERT_EQ(down.size(), files.size()) << down.dump();
  list = wait_all_finished(host->api);
  EXPECT_EQ(count_in(list, "done"), files.size()) << list.dump();
  for (const auto& [name, bytes] : files) EXPECT_TRUE(read_file(home_ / "back" / "few" / name) == bytes) << name;
}

// A program left with few descriptors to spare: a folder of small files
// still goes up and comes back whole, its files in flight as many as the
// descriptors allow and not as many as the server would take.
TEST_F(TransferE2e, ManyFilesInFlightStayWithinTheProgramsOwnDescriptors) {
  // Each round trip long enough that the files in flight pile up.
  auto relay = test::TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto api = open(names_, relay->port());
  ASSERT_TRUE(api);
  relay->set_delay(test::TcpRelay::Direction::to_client, 10ms);
  relay->set_delay(test::TcpRelay::Direction::to_server, 10ms);
  const pid_t pid = api->process().pid();
  const auto held = test::open_descriptors(pid);
  ASSERT_TRUE(held);
  // Room for what it holds and some more, far fewer than the small files
  // that would otherwise fly.
  ASSERT_TRUE(test::set_descriptor_limit(pid, *held + 100));
  std::map<std::string, std::string> files;
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    files[name] = random_bytes(1 + (static_cast<std::size_t>(i) * 7919) % 8000, static_cast<std::uint32_t>(i + 300));
    write_file(home_ / "tight" / name, files[name]);
  }
  fs::create_directories(home_ / "back");
  const json up = enqueue(*api, local, (home_ / "tight").string(), remote(), names_["home"]);
  ASSERT_EQ(up.size(), files.size()) << up.dump();
  json list = wait_all_finished(*api);
  EXPECT_EQ(count_in(list, "done"), files.size()) << list.dump();
  api->call(R"({"cmd":"transfersClearFinished"})");
  const json down = enqueue(*api, remote(), names_["home"] + "/tight", local, (home_ / "back").string());
  ASSERT_EQ(down.size(), files.size()) << down.dump();
  list = wait_all_finished(*api);
  EXPECT_EQ(count_in(list, "done"), files.size()) << list.dump();
  for (const auto& [name, bytes] : files) EXPECT_TRUE(read_file(home_ / "back" / "tight" / name) == bytes) << name;
}

// A "<name>.qorpart" or "<name>.qorold" beside a target is the user's own
// file unless this copy made it: it stays. A name too long for the partial
// file's suffix still goes through. Both ways.
TEST_F(TransferE2e, TheUsersOwnWorkingNamesStayAndLongNamesGoThrough) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  const fs::path remote_home = sshd->home();
  const fs::path local_dir = home_ / "side";
  const std::string long_name = std::string(246, 'n') + ".txt";  // 250 bytes
  struct Case {
    std::string name;
    bool upload;
  };
  const Case cases[] = {{"doc.txt", true}, {"doc.txt", false}, {long_name, true}, {long_name, false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE((c.upload ? "upload " : "download ") + c.name.substr(0, 12));
    const fs::path from_dir = c.upload ? local_dir / std::to_string(round) : remote_home / std::to_string(round);
    const fs::path to_dir = c.upload ? remote_home / std::to_string(round) : local_dir / std::to_string(round);
    ++round;
    const std::string bytes = random_bytes(64 << 10, static_cast<std::uint32_t>(round));
    write_file(from_dir / c.name, bytes);
    write_file(to_dir / c.name, "the old content");
    if (c.name == "doc.txt") {
      write_file(to_dir / (c.name + ".qorpart"), "the user's own part file");
      write_file(to_dir / (c.name + ".qorold"), "the user's own old file");
    }
    const json made = enqueue(*api, c.upload ? local : remote(), (from_dir / c.name).string(),
                              c.upload ? remote() : local, to_dir.string());
    ASSERT_EQ(made.size(), 1u) << made.dump();
    const json done = wait_one(*api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
    EXPECT_EQ(done["state"]["state"], "done") << done.dump();
    EXPECT_TRUE(read_file(to_dir / c.name) == bytes);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(to_dir)) left.insert(entry.path().filename().string());
    if (c.name == "doc.txt") {
      EXPECT_EQ(left, (std::set<std::string>{"doc.txt", "doc.txt.qorpart", "doc.txt.qorold"}));
      EXPECT_EQ(read_file(to_dir / "doc.txt.qorpart"), "the user's own part file");
      EXPECT_EQ(read_file(to_dir / "doc.txt.qorold"), "the user's own old file");
    } else {
      EXPECT_EQ(left, std::set<std::string>{c.name});
    }
  }
}

// A copy is made with its source's permissions (under the side's umask, 022
// here) whether or not permissions are kept: a private file never arrives
// readable by others.
TEST_F(TransferE2e, ANewFileNeverGetsWiderPermissionsThanItsSource) {
  auto api = open(names_);
  ASSERT_TRUE(api);
  struct Case {
    std::uint32_t mode;
    bool upload;
    bool preserve;
  };
  const Case cases[] = {{0600, true, false}, {0600, false, false}, {0600, true, true},
                        {0600, false, true}, {0750, true, false}, {0750, false, false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(round));
    const std::string name = "mode" + std::to_string(round++) + ".txt";
    const fs::path from = (c.upload ? home_ : sshd->home()) / name;
    const fs::path to_dir = c.upload ? sshd->home() / "modes" : home_ / "modes";
    fs::create_directories(to_dir);
    write_file(from, "private");
    ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
    const json command = {{"cmd", "transferEnqueue"},
                          {"items",
                           {{{"from", c.upload ? local : remote()}, {"fromPath", from.string()},
                             {"to", c.upload ? remote() : local}, {"toDir", to_dir.string()},
                             {"deleteSourceAfter", false}}}},
                          {"options", {{"conflict", "overwrite"}, {"preserveTimes", false}, {"preservePermissions", c.preserve}}}};
    const json made = api->call(command.dump()).reply["value"];
    ASSERT_EQ(made.size(), 1u) << made.dump();
    const json done = wait_one(*api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
    ASSERT_EQ(done["state"]["state"], "done") << done.dump();
    EXPECT_EQ(permission_bits(to_dir / name), c.mode);
  }
}

// A server on which the new copy cannot take the old one's place, nor the
// old one come back: the error says where the original is, and a
// ".qorold" the user had is left alone.
TEST_F(TransferE2e, ASwapThatFailsTwiceSaysWhereTheOriginalIs) {
  auto host = open_hostile(test::HostileMode::failing_swap);
  ASSERT_TRUE(host);
  const fs::path served = host->server.home();
  const std::string home = host->home;
  write_file(served / "doc.txt", "the original");
  write_file(served / "doc.txt.qorold", "the user's own old file");
  write_file(home_ / "doc.txt", "the new content");
  const json made = enqueue(host->api, local, (home_ / "doc.txt").string(), remote(), home);
  ASSERT_EQ(made.size(), 1u) << made.dump();
  const json failed = wait_one(host->api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
  const std::string error = failed["state"]["error"];
  EXPECT_NE(error.find("the original is kept as " + home + "/doc.txt.1.qorold"), std::string::npos) << error;
  EXPECT_EQ(read_file(served / "doc.txt.1.qorold"), "the original");
  EXPECT_EQ(read_file(served / "doc.txt.qorold"), "the user's own old file");
}

// A lane goes on to its next file while the last rename is answered: with
// every rename refused, each file of a folder upload still fails on its
// own, naming itself, none stands at its final name, and the lanes its
// files left keep the queue going to the last one.
TEST_F(TransferE2e, EachRefusedRenameFailsItsOwnFileWhileTheLanesGoOn) {
  auto host = open_hostile(test::HostileMode::failing_swap);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->api.call(R"({"cmd":"updateSettings","settings":{"transferParallel":2}})").reply["kind"], "settings");
  const auto files = write_many(home_ / "many", 24);
  const json made = enqueue(host->api, local, (home_ / "many").string(), remote(), host->home);
  ASSERT_EQ(made.size(), files.size()) << made.dump();
  const json list = wait_all_finished(host->api);
  ASSERT_EQ(list.size(), files.size()) << list.dump();
  for (const json& t : list) {
    const std::string name = t["name"];
    SCOPED_TRACE(name);
    ASSERT_EQ(t["state"]["state"], "failed") << t.dump();
    EXPECT_NE(t["state"]["error"].get<std::string>().find(name), std::string::npos) << t.dump();
    EXPECT_FALSE(fs::exists(host->server.home() / "many" / name));
  }
}

// A listing that names an unsafe entry refuses the whole request: nothing
// listed before it is queued, and no folder is made.
TEST_F(TransferE2e, ARefusedRequestQueuesNothing) {
  auto host = open_hostile(test::HostileMode::unsafe_name);
  ASSERT_TRUE(host);
  const fs::path served = host->server.home();
  const std::string tree = host->home + "/tree";
  for (const char* name : {"a.txt", "b.txt", "planted", "y.txt", "z.txt"}) write_file(served / "tree" / name, "x");
  write_file(served / "tree/sub/c.txt", "x");
  fs::create_directories(home_ / "dest");
  const json command = {{"cmd", "transferEnqueue"},
                        {"items",
                         {{{"from", remote()}, {"fromPath", tree}, {"to", local},
                           {"toDir", (home_ / "dest").string()}, {"deleteSourceAfter", false}}}},
                        {"options", nullptr}};
  const Exchange refused = host->api.call(command.dump());
  EXPECT_EQ(refused.reply["code"], "invalidInput") << refused.reply.dump();
  EXPECT_EQ(refused.reply["message"], tree + ": the listing names an unsafe entry \"../planted\"") << refused.reply.dump();
  EXPECT_EQ(host->api.call(R"({"cmd":"listTransfers"})").reply["value"], json::array());
  EXPECT_FALSE(fs::exists(home_ / "dest/tree"));
}

// A server whose reads never reach a file's end, for a file its STAT gives
// as 6 bytes: the download stops a bounded way past that size and fails
// saying why, and so does opening the file in an editor, which leaves no
// working copy behind.
TEST_F(TransferE2e, AFileWhoseReadsNeverEndFailsItsDownloadAtABound) {
  auto host = open_hostile(test::HostileMode::endless_file);
  ASSERT_TRUE(host);
  write_file(host->server.home() / "six.txt", "six b\n");
  fs::create_directories(home_ / "down");
  const json made = enqueue(host->api, remote(), host->home + "/six.txt", local, (home_ / "down").string());
  ASSERT_EQ(made.size(), 1u) << made.dump();
  const json failed = wait_one(host->api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
  const std::string error = failed["state"]["error"];
  EXPECT_EQ(error.rfind("connection error: reading " + host->home + "/six.txt: the file grew while it was copied", 0), 0u)
      << error;
  EXPECT_FALSE(fs::exists(home_ / "down/six.txt"));
  std::uintmax_t written = 0;
  for (const auto& entry : fs::directory_iterator(home_ / "down")) written += fs::file_size(entry.path());
  EXPECT_LE(written, 6u + (1u << 20));

  const json edit = {{"cmd", "remoteEditStart"}, {"sftpId", remote()["id"]}, {"path", host->home + "/six.txt"}};
  const Exchange refused = host->api.call(edit.dump());
  EXPECT_EQ(refused.reply["code"], "connection") << refused.reply.dump();
  const std::string message = refused.reply["message"];
  EXPECT_EQ(message.rfind("connection error: downloading " + host->home + "/six.txt: the file grew while it was copied", 0),
            0u)
      << message;
  const fs::path edit_root = temp_->path() / "runtime/Qorvane/Qorvane-edit";
  EXPECT_TRUE(!fs::exists(edit_root) || fs::is_empty(edit_root));
}

// A server whose folder tree never ends, one folder inside every folder or
// 200 long-named ones at every level: a folder download and a recursive
// delete of it each stop at the walk's bound, with an error naming the
// folder where they stopped and the bound, and nothing is queued or made.
void TransferE2e::endless_tree_is_refused(test::HostileMode mode, const std::string& bound) {
  auto host = open_hostile(mode);
  ASSERT_TRUE(host);
  const std::string tree = host->home + "/tree";
  const fs::path down = home_ / "down";
  fs::create_directories(down);
  const auto refused = [&](const json& reply) {
    ASSERT_TRUE(reply.is_object()) << reply.dump().substr(0, 400);
    EXPECT_EQ(reply["code"], "invalidInput") << reply.dump().substr(0, 400);
    const std::string message = reply.value("message", "");
    EXPECT_EQ(message.rfind(tree + "/", 0), 0u) << message.substr(0, 200);
    EXPECT_TRUE(message.ends_with(": " + bound)) << message.substr(0, 200);
    if (mode == test::HostileMode::deep_tree) {
      std::string deepest = tree;
      for (int level = 0; level < 257; ++level) deepest += "/deeper";
      EXPECT_EQ(message, deepest + ": " + bound);
    }
  };
  const json download = {
      {"cmd", "transferEnqueue"},
      {"items",
       {{{"from", remote()}, {"fromPath", tree}, {"to", local}, {"toDir", down.string()}, {"deleteSourceAfter", false}}}}};
  refused(host->api.call(download.dump()).reply);
  EXPECT_TRUE(fs::is_empty(down));
  const Exchange listed = host->api.call(R"({"cmd":"listTransfers"})");
  EXPECT_EQ(listed.reply["value"].size(), 0u) << listed.reply.dump().substr(0, 400);

  const json removal = {{"cmd", "fsDelete"}, {"endpoint", remote()}, {"paths", {tree}}, {"recursive", true}};
  refused(host->api.call(removal.dump()).reply);
}

TEST_F(TransferE2e, AFolderTreeThatNeverEndsInDepthStopsItsDownloadAndDeleteAtABound) {
  endless_tree_is_refused(test::HostileMode::deep_tree, "the folder tree goes more than 256 levels deep");
}

TEST_F(TransferE2e, AFolderTreeThatNeverEndsInWidthStopsItsDownloadAndDeleteAtABound) {
  endless_tree_is_refused(test::HostileMode::wide_tree, "the folder tree has more than 256 MiB of paths");
}

// A server that gives a file's size as 2^62 bytes: the download looks at
// this computer's free space first and stops at once, saying so, with no
// partial file left behind.
TEST_F(TransferE2e, ADownloadLargerThanTheFreeSpaceStopsBeforeItWrites) {
  auto host = open_hostile(test::HostileMode::huge_file);
  ASSERT_TRUE(host);
  write_file(host->server.home() / "huge.bin", "huge\n");
  const fs::path down = home_ / "down";
  fs::create_directories(down);
  const json made = enqueue(host->api, remote(), host->home + "/huge.bin", local, down.string());
  ASSERT_EQ(made.size(), 1u) << made.dump();
  const json failed = wait_one(host->api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
  ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
  const std::string error = failed["state"]["error"];
  const std::string start = (down / "huge.bin.qorpart").string() +
                            ": not enough free space on this computer's disk: 4611686018427387904 bytes still to "
                            "write, ";
  EXPECT_EQ(error.rfind(start, 0), 0u) << error;
  EXPECT_TRUE(error.ends_with(" free")) << error;
  EXPECT_TRUE(fs::is_empty(down));
}

// This computer's disk filling under a download (a tmpfs of 2 MiB that the
// tool alone sees): the copy fails as a failure of this computer, in the
// system's words, saying what its partial file holds; a second job for the
// same file, which finds no room at all, fails the same way and leaves no
// empty partial file of its own beside the first one's.
TEST_F(TransferE2e, ADownloadOntoAFullLocalDiskFailsAsALocalFailure) {
  if (!test::run_command({"/usr/bin/unshare", "-m", "true"}).ok()) GTEST_SKIP() << "no private mount namespace here";
  const fs::path down = home_ / "down";
  fs::create_directories(down);
  small_disk_ = ApiProcess::SmallDisk{down, "2m"};
  auto api = open(names_);
  ASSERT_TRUE(api);
  const std::string source = fs::canonical(sshd->home()).string() + "/big.bin";
  write_file(source, random_bytes(3u << 20, 5));
  const fs::path seen = fs::path("/proc") / std::to_string(api->process().pid()) / "root" / down.relative_path();
  const std::string partial = (down / "big.bin.qorpart").string();
  const std::string full = ": No space left on device (os error 28)";
  for (int job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    const json made = enqueue(*api, remote(), source, local, down.string());
    ASSERT_EQ(made.size(), 1u) << made.dump();
    const json failed = wait_one(*api, made[0]["id"], [](const json& t) { return finished(t["state"]); });
    ASSERT_EQ(failed["state"]["state"], "failed") << failed.dump();
    const std::string error = failed["state"]["error"];
    if (job == 0) {
      const std::string held = "writing " + partial + full + "; the partial file " + partial + " holds ";
      EXPECT_EQ(error.rfind(held, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, "writing " + (down / "big.bin.1.qorpart").string() + full);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(seen)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"big.bin.qorpart"});
  }
  fs::remove(source);
}

// A full disk on the receiving side, a small tmpfs on a sandbox host: the
// copy fails saying how much its partial file holds and where, so the room
// it takes can be freed, and so does the next try, which continues that
// file on the still full disk.
TEST_F(TransferE2e, ACopyOntoAFullDiskSaysWhatItsPartialFileHolds) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto started = test::SandboxHost::start();
  ASSERT_TRUE(started) << started.error();
  test::SandboxHost& host = *started;
  ASSERT_TRUE(host.add_user("alice", ""));
  ASSERT_TRUE(host.authorize_key("alice", test::user_key().public_text));
  ASSERT_TRUE(host.run("mkdir /home/alice/small && mount -t tmpfs -o size=1m qor-full /home/alice/small && "
                       "chown alice /home/alice/small")
                  .ok());
  auto api = start_with_key(names_);
  ASSERT_TRUE(api);
  std::vector<std::string> events;
  const json opened = open_sftp(*api, "alice", host.port(), names_["key"], events, host.host());
  ASSERT_EQ(opened["kind"], "sftp") << opened.dump() << host.log();
  names_["ep"] = sftp(opened["value"]["id"]);
  write_file(home_ / "big.bin", random_bytes(3u << 20, 11));
  const json made = enqueue(*api, local, (home_ / "big.bin").string(), remote(), "/home/alice/small");
  ASSERT_EQ(made.size(), 1u) << made.dump();
  const std::string id = made[0]["id"];
  const std::string partial = "/home/alice/small/big.bin.qorpart";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt > 0) api->call(json({{"cmd", "transferRetry"}, {"id", id}}).dump());
    const json failed = wait_one(*api, id, [](const json& t) { return t["state"]["state"] == "failed"; });
    const test::CommandResult size = host.run("stat -c %s " + partial);
    ASSERT_TRUE(size.ok()) << size.describe();
    const std::string bytes = size.out.substr(0, size.out.find('\n'));
    EXPECT_NE(bytes, "0");
    const std::string error = failed["state"]["error"];
    EXPECT_NE(error.find("; the partial file " + partial + " holds " + bytes + " bytes"), std::string::npos) << error;
  }
}

// --- Bookmarks ------------------------------------------------------------------

TEST_F(TransferE2e, BookmarksAreSavedAndListedAsGiven) {
  auto api = start_with_key(names_);
  ASSERT_TRUE(api);
  const std::vector<Step> steps = {
      {R"({"cmd":"listBookmarks"})", reply("bookmarks"), {}, [](const json& v, Names&) { EXPECT_EQ(v, json::array()); }},
      {R"({"cmd":"saveBookmarks","bookmarks":[{"path":"/etc","label":"etc","extra":1},)"
       R"({"hostId":"5B0E7D8E-8A3E-4A53-9C3E-1D6C1E0F9A11","path":"/srv","label":"srv"},)"
       R"(["5b0e7d8e-8a3e-4a53-9c3e-1d6c1e0f9a11","/srv","srv"]]})",
       reply("bookmarks"), {},
       [](const json& v, Names&) {
         const json one = {{"hostId", "5b0e7d8e-8a3e-4a53-9c3e-1d6c1e0f9a11"}, {"path", "/srv"}, {"label", "srv"}};
         EXPECT_EQ(v, json::array({{{"hostId", nullptr}, {"path", "/etc"}, {"label", "etc"}}, one, one}));
       }},
  };
  run_steps(*api, steps, names_);
  // A bookmark without its label fails the request and keeps the list.
  const Exchange refused = api->call(R"({"cmd":"saveBookmarks","bookmarks":[{"path":"/x"}]})");
  EXPECT_EQ(refused.reply, "invalid args `request` for command `api`: missing field `label`");
  const std::vector<Step> after = {
      {R"({"cmd":"listBookmarks"})", reply("bookmarks"), {}, [](const json& v, Names&) { EXPECT_EQ(v.size(), 3u); }},
      {R"({"cmd":"saveBookmarks","bookmarks":[]})", reply("bookmarks")},
      {R"({"cmd":"listBookmarks"})", reply("bookmarks"), {}, [](const json& v, Names&) { EXPECT_EQ(v, json::array()); }},
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"listBookmarks"})", locked()},
      {R"({"cmd":"listTransfers"})", reply("transfers")},
  };
  run_steps(*api, after, names_);
}

}  // namespace
}  // namespace qor::api_e2e
