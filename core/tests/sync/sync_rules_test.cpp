// The pure parts of folder sync: the pair check, the ignore rules' glob
// dialect, the planner with its delete guard and fingerprint, and the
// names the application gives trash folders and conflict copies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/sync/ignore_rules.hpp"
#include "qor/sync/sync_planner.hpp"
#include "qor/sync/sync_records.hpp"

namespace qor {
namespace {

SyncPair valid_pair() {
  SyncPair pair;
  pair.name = "Site";
  pair.host_id = Uuid::v4();
  pair.local_path = "/home/u/site";
  pair.remote_path = "/srv/site";
  return pair;
}

TEST(SyncPairCheck, EachRuleHasItsText) {
  struct Case {
    const char* what;
    std::function<void(SyncPair&)> change;
    const char* message;  // empty: accepted
  };
  const std::string hundred(100, 'a');
  const std::vector<Case> cases = {
      {"blank name", [](SyncPair& p) { p.name = "   "; }, "enter a name (up to 100 characters)"},
      {"100 letters", [&](SyncPair& p) { p.name = std::string(98, 'x') + "\u00e9\u00e9"; }, ""},
      {"101 letters", [&](SyncPair& p) { p.name = hundred + "b"; }, "enter a name (up to 100 characters)"},
      {"no local folder", [](SyncPair& p) { p.local_path = " "; }, "choose both folders"},
      {"relative local folder", [](SyncPair& p) { p.local_path = "Sync"; }, "the local folder must be a full path"},
      {"local folder climbing", [](SyncPair& p) { p.local_path = "/home/../etc"; },
       "the local folder must be a full path"},
      {"local root", [](SyncPair& p) { p.local_path = "/"; }, "mirroring a whole drive is not allowed; pick a folder"},
      {"local root spelt //.", [](SyncPair& p) { p.local_path = "//./"; },
       "mirroring a whole drive is not allowed; pick a folder"},
      {"remote relative", [](SyncPair& p) { p.remote_path = "docs"; }, "the remote folder must start with / or ~"},
      {"remote root", [](SyncPair& p) { p.remote_path = "/"; },
       "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {"remote root spelt //", [](SyncPair& p) { p.remote_path = "//"; },
       "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {"remote root spelt /.", [](SyncPair& p) { p.remote_path = "/."; },
       "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {"home", [](SyncPair& p) { p.remote_path = "~"; },
       "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {"home spelt ~//", [](SyncPair& p) { p.remote_path = "~//"; },
       "mirroring a whole file system or home folder is not allowed; pick a folder"},
      {"home folder below", [](SyncPair& p) { p.remote_path = "~/docs"; }, ""},
      {"exception rule", [](SyncPair& p) { p.ignore = {" !keep "}; },
       "ignore rule \"!keep\": exceptions (!) are not supported"},
  };
  for (const Case& c : cases) {
    SyncPair pair = valid_pair();
    c.change(pair);
    auto checked = validate_sync_pair(pair);
    if (*c.message == '\0') {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().kind(), CoreError::Kind::InvalidInput) << c.what;
      EXPECT_EQ(checked.error().detail(), c.message) << c.what;
    }
  }
}

// The remote folder is judged by what its text names once "." and ".."
// are taken out: every spelling of the top level, the home folder and the
// folders above the home is refused; a folder below either passes (what
// links make of it is judged on the host).
TEST(SyncPairCheck, TheRemoteFolderIsJudgedByWhatItsTextNames) {
  const std::string whole = "mirroring a whole file system or home folder is not allowed; pick a folder";
  struct Case {
    const char* remote;
    bool refused;
  };
  const Case cases[] = {
      {"/..", true},         {"/home/..", true},   {"/home/bo/../..", true}, {"/./.", true},
      {"/../srv/..", true},  {"//./", true},       {"~/..", true},           {"~/x/../..", true},
      {"~/x/..", true},      {"~/.", true},        {"~/./", true},           {"~/../..", true},
      {"~x/..", true},       {"~/x/../../..", true},
      {"/home/bo/..", false}, {"/srv/site/", false}, {"/srv/./site/.", false}, {"~/docs/", false},
      {"~/x/../docs", false}, {"~/../bo2", false},  {"/srv/..site", false},   {"~docs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    SyncPair pair = valid_pair();
    pair.remote_path = c.remote;
    auto checked = validate_sync_pair(pair);
    if (!c.refused) {
      EXPECT_TRUE(checked) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().detail(), whole);
  }
}

TEST(SyncPairCheck, NormalisesBeforeStoring) {
  SyncPair pair = valid_pair();
  pair.name = "  Site  ";
  pair.local_path = " /home//u/./site/ ";
  pair.remote_path = " /srv/site ";
  pair.remote_interval_secs = 5;
  pair.trash_retention_days = 0;
  pair.delete_limit_percent = 250;
  pair.delete_limit_count = 1'000'000;
  pair.ignore = {" *.tmp ", "", "   ", "node_modules/"};
  ASSERT_TRUE(validate_sync_pair(pair));
  EXPECT_EQ(pair.name, "Site");
  EXPECT_EQ(pair.local_path, "/home/u/site");
  EXPECT_EQ(pair.remote_path, "/srv/site");
  EXPECT_EQ(pair.remote_interval_secs, 10u);
  EXPECT_EQ(pair.trash_retention_days, 1u);
  EXPECT_EQ(pair.delete_limit_percent, 100u);
  EXPECT_EQ(pair.delete_limit_count, 1'000'000u);
  EXPECT_EQ(pair.ignore, (std::vector<std::string>{"*.tmp", "node_modules/"}));
  pair.remote_interval_secs = 100'000;
  pair.trash_retention_days = 5'000;
  ASSERT_TRUE(validate_sync_pair(pair));
  EXPECT_EQ(pair.remote_interval_secs, 86'400u);
  EXPECT_EQ(pair.trash_retention_days, 3'650u);
}

TEST(SyncPairJson, ReadsAndWritesEveryKey) {
  SyncPair pair = valid_pair();
  pair.ignore = {"*.log"};
  const std::string text = json::to_json(pair);
  auto back = json::from_text<SyncPair>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, pair);
  EXPECT_EQ(text.find("\"accountId\":null") != std::string::npos, true);
  std::string without_enabled = text;
  without_enabled.replace(without_enabled.find(",\"enabled\":true"), std::string(",\"enabled\":true").size(), "");
  auto missing = json::from_text<SyncPair>(without_enabled);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `enabled`"), std::string::npos);
  std::string capital = text;
  capital.replace(capital.find("\"localToRemote\""), 15, "\"LocalToRemote\"");
  auto unknown = json::from_text<SyncPair>(capital);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("unknown variant `LocalToRemote`"), std::string::npos);
}

TEST(IgnoreRules, GlobDialectTable) {
  struct Case {
    std::vector<std::string> rules;
    const char* path;
    bool is_dir;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {{}, "a.txt", false, false},
      {{}, ".qor-trash", true, true},
      {{}, "x/.qor-trash", true, false},
      {{}, "x/.report.txt.qorsync", false, true},
      {{}, "report.txt.qorsync", false, false},  // a user's file, not a temporary
      {{}, "deep/a.qorpart", false, true},
      {{"# comment", "  "}, "comment", false, false},
      {{" *.tmp "}, "a/b/c.tmp", false, true},
      {{"cache/"}, "cache", true, true},
      {{"cache/"}, "a/cache", true, true},
      {{"cache/"}, "cache", false, false},
      {{"cache"}, "cache", false, true},
      {{"docs/tmp"}, "docs/tmp", true, true},
      {{"docs/tmp"}, "x/docs/tmp", true, false},
      {{"/tmp"}, "tmp", true, true},
      {{"/tmp"}, "a/tmp", true, false},
      {{"*.log"}, "logs/x", false, false},
      {{"*.log"}, "old.log", true, true},
      {{"Thumbs.db"}, "thumbs.db", false, false},
      {{"a\\b"}, "a\\b", false, true},
      {{"build/**"}, "build", true, false},
      {{"build/**"}, "build/x/y", false, true},
      {{"src/**/gen"}, "src/gen", true, true},
      {{"src/**/gen"}, "src/a/b/gen", true, true},
      {{"file?.c"}, "file1.c", false, true},
      {{"file?.c"}, "file10.c", false, false},
      {{"[!a-c]*.txt"}, "d.txt", false, true},
      {{"[!a-c]*.txt"}, "b.txt", false, false},
      {{"*.{jpg,png}"}, "p/x.png", false, true},
      {{"*.{jpg,png}"}, "x.gif", false, false},
  };
  for (const Case& c : cases) {
    auto rules = compile_ignore_rules(c.rules);
    ASSERT_TRUE(rules) << c.path << ": " << rules.error().message();
    EXPECT_EQ(rules->is_ignored(c.path, c.is_dir), c.ignored)
        << (c.rules.empty() ? std::string("(none)") : c.rules.front()) << " on " << c.path;
  }
}

TEST(IgnoreRules, FaultTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[abc", "ignore rule \"[abc\": error parsing glob '**/[abc': unclosed character class; missing ']'"},
      {"a**", "ignore rule \"a**\": error parsing glob '**/a**': invalid use of **; must be one path component"},
      {"{a,b", "ignore rule \"{a,b\": error parsing glob '**/{a,b': unclosed alternate group; missing '}' (maybe "
               "escape '{' with '[{]'?)"},
      {"a}", "ignore rule \"a}\": error parsing glob '**/a}': unopened alternate group; missing '{' (maybe escape "
             "'}' with '[}]'?)"},
      {"{a,{b}}", "ignore rule \"{a,{b}}\": error parsing glob '**/{a,{b}}': nested alternate groups are not allowed"},
      {"[z-a]", "ignore rule \"[z-a]\": error parsing glob '**/[z-a]': invalid range; 'z' > 'a'"},
      {"!\tx", "ignore rule \"!\\tx\": exceptions (!) are not supported"},
  };
  for (const auto& [rule, message] : cases) {
    auto rules = compile_ignore_rules({rule});
    ASSERT_FALSE(rules) << rule;
    EXPECT_EQ(rules.error().detail(), message);
  }
}

ScanEntry file(std::uint64_t size, std::int64_t mtime) { return ScanEntry{size, mtime, false}; }
ScanEntry dir() { return ScanEntry{0, 0, true}; }
SyncSnapshotEntry row(std::string path, ScanEntry src, ScanEntry dst) {
  return SyncSnapshotEntry{std::move(path), src.is_dir, src.size, src.mtime, dst.size, dst.mtime};
}

std::vector<std::string> kinds(const SyncPlan& plan) {
  std::vector<std::string> out;
  for (const SyncAction& a : plan.actions) {
    out.push_back(std::string(json_enum_names(a.kind)[static_cast<int>(a.kind)]) + " " + a.path);
  }
  return out;
}

TEST(SyncPlanner, OneWayMirrorTable) {
  auto none = compile_ignore_rules({});
  ASSERT_TRUE(none);
  struct Case {
    const char* what;
    ScanMap source, dest;
    std::vector<SyncSnapshotEntry> snapshot;
    DeletePolicy policy;
    std::vector<std::string> actions;
    std::size_t records, forgets, notes;
  };
  const std::vector<Case> cases = {
      {"first run into nothing", {{"d", dir()}, {"d/a", file(1, 10)}}, {}, {}, DeletePolicy::Trash,
       {"mkdir d", "create d/a"}, 0, 0, 0},
      {"first run onto copies within 2 s", {{"d", dir()}, {"d/a", file(1, 10)}}, {{"d", dir()}, {"d/a", file(1, 12)}},
       {}, DeletePolicy::Trash, {}, 2, 0, 0},
      {"first run onto a different file", {{"a", file(1, 10)}}, {{"a", file(2, 10)}}, {}, DeletePolicy::Trash,
       {"update a"}, 0, 0, 0},
      {"source edited", {{"a", file(2, 20)}}, {{"a", file(1, 10)}}, {row("a", file(1, 10), file(1, 10))},
       DeletePolicy::Trash, {"update a"}, 0, 0, 0},
      {"both edited", {{"a", file(2, 20)}}, {{"a", file(3, 30)}}, {row("a", file(1, 10), file(1, 10))},
       DeletePolicy::Trash, {"conflict a"}, 0, 0, 0},
      {"both edited alike", {{"a", file(2, 20)}}, {{"a", file(2, 21)}}, {row("a", file(1, 10), file(1, 10))},
       DeletePolicy::Trash, {}, 1, 0, 0},
      {"destination edited only", {{"a", file(1, 10)}}, {{"a", file(3, 30)}}, {row("a", file(1, 10), file(1, 10))},
       DeletePolicy::Trash, {}, 0, 0, 1},
      {"deleted on the source", {}, {{"a", file(1, 10)}}, {row("a", file(1, 10), file(1, 10))}, DeletePolicy::Delete,
       {"delete a"}, 0, 0, 0},
      {"deleted, deletions off", {}, {{"a", file(1, 10)}}, {row("a", file(1, 10), file(1, 10))}, DeletePolicy::Never,
       {}, 0, 1, 1},
      {"deleted, destination changed", {}, {{"a", file(5, 10)}}, {row("a", file(1, 10), file(1, 10))},
       DeletePolicy::Trash, {}, 0, 1, 1},
      {"deleted on both sides", {}, {}, {row("a", file(1, 10), file(1, 10))}, DeletePolicy::Trash, {}, 0, 1, 0},
      {"folder tree deleted", {},
       {{"d", dir()}, {"d/e", dir()}, {"d/e/x", file(1, 1)}, {"d/y", file(1, 1)}},
       {row("d", dir(), dir()), row("d/e", dir(), dir()), row("d/e/x", file(1, 1), file(1, 1)),
        row("d/y", file(1, 1), file(1, 1))},
       DeletePolicy::Trash, {"delete d/y", "delete d/e/x", "rmdir d/e", "rmdir d"}, 0, 0, 0},
      {"file in the way of a folder", {{"a", dir()}}, {{"a", file(1, 1)}}, {}, DeletePolicy::Trash, {}, 0, 0, 1},
      {"folder in the way of a file", {{"a", file(1, 1)}}, {{"a", dir()}}, {}, DeletePolicy::Trash, {}, 0, 0, 1},
      {"only on the destination", {}, {{"mine", file(1, 1)}}, {}, DeletePolicy::Delete, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SnapshotMap snapshot;
    for (const auto& r : c.snapshot) snapshot.emplace(r.path, r);
    SyncPlan plan = sync_plan(c.source, c.dest, snapshot, c.policy, *none);
    EXPECT_EQ(kinds(plan), c.actions) << c.what;
    EXPECT_EQ(plan.record.size(), c.records) << c.what;
    EXPECT_EQ(plan.forget.size(), c.forgets) << c.what;
    EXPECT_EQ(plan.notes.size(), c.notes) << c.what;
  }
}

TEST(SyncPlanner, IgnoredRowsAreForgottenNotDeleted) {
  auto rules = compile_ignore_rules({"build/"});
  ASSERT_TRUE(rules);
  SnapshotMap snapshot{{"build", row("build", dir(), dir())}, {"build/x", row("build/x", file(1, 1), file(1, 1))}};
  ScanMap dest{{"build", dir()}, {"build/x", file(1, 1)}};
  SyncPlan plan = sync_plan({}, dest, snapshot, DeletePolicy::Delete, *rules);
  EXPECT_TRUE(plan.actions.empty());
  EXPECT_EQ(plan.forget, (std::vector<std::string>{"build/x", "build"}));
}

TEST(SyncPlanner, DeleteGuard) {
  SyncPair pair = valid_pair();
  std::vector<SyncAction> actions(40, SyncAction{"x", SyncActionKind::Delete, 1, std::nullopt, file(1, 1)});
  actions.push_back(SyncAction{"d", SyncActionKind::Rmdir, 0, std::nullopt, dir()});
  pair.delete_limit_count = 25;
  EXPECT_EQ(sync_count_deletes(actions, 300, pair), (DeleteLimitHit{40, "more than 25 files"}));
  pair.delete_limit_count = 0;
  pair.delete_limit_percent = 10;
  actions.resize(30);
  EXPECT_EQ(sync_count_deletes(actions, 300, pair), std::nullopt);
  actions.push_back(actions.front());
  EXPECT_EQ(sync_count_deletes(actions, 300, pair), (DeleteLimitHit{31, "more than 10% of the files"}));
  EXPECT_EQ(sync_count_deletes(actions, 0, pair), std::nullopt);
}

TEST(SyncPlanner, Fingerprint) {
  EXPECT_EQ(plan_fingerprint({}), 0xd1fba762150c532cULL);
  std::vector<SyncAction> a{SyncAction{"p", SyncActionKind::Create, 3, file(3, 9), std::nullopt}};
  std::vector<SyncAction> b = a;
  EXPECT_EQ(plan_fingerprint(a), plan_fingerprint(b));
  b[0].src->mtime = 10;
  EXPECT_NE(plan_fingerprint(a), plan_fingerprint(b));
}

TEST(SyncNames, StampsAndConflictCopies) {
  const std::int64_t at = 1705326300;  // 2024-01-15 13:45:00 UTC
  EXPECT_EQ(utc_timestamp_text(at), "20240115-134500");
  EXPECT_EQ(parse_utc_timestamp_text("20240115-134500"), at);
  EXPECT_EQ(parse_utc_timestamp_text("keep"), std::nullopt);
  EXPECT_EQ(parse_utc_timestamp_text("2024011-5134500"), std::nullopt);
  EXPECT_EQ(sync_conflict_name("report.final.pdf", at), "report.final (conflict 2024-01-15 1345).pdf");
  EXPECT_EQ(sync_conflict_name(".bashrc", at), ".bashrc (conflict 2024-01-15 1345)");
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// A pattern of many stars against a long name that almost matches: the
// matcher walks the text once instead of trying every split.
TEST(IgnoreRules, ManyStarsStayLinear) {
  auto rules = compile_ignore_rules({"*a*a*a*a*a*a*a*a*a*a*a*a*b"});
  ASSERT_TRUE(rules);
  const std::string name(20'000, 'a');
  EXPECT_FALSE(rules->is_ignored(name, false));
  EXPECT_TRUE(rules->is_ignored(name + "b", false));
}

}  // namespace
}  // namespace qor
