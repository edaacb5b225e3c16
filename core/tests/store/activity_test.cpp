#include <algorithm>
#include <fstream>
#include <regex>
#include <span>
#include <thread>

#include "qor/activity/activity_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/settings/settings_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

const Uuid kHostA = *Uuid::parse("6f1d6b4e-58d3-4c32-9a0b-1c2d3e4f5a6b");
const Uuid kHostB = *Uuid::parse("0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d");

// The request decoder refuses a malformed query before the store is asked;
// backups read entries back by the same declaration.
TEST(ActivityJson, QueryAndEntryForms) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case queries[] = {
      {"{}", ""},
      {R"({"hostId":null,"kinds":[],"since":null,"until":null,"beforeId":null,"limit":100,"extra":[1]})", ""},
      {R"({"kinds":["hostCreated",{"sessionOpened":null}]})", ""},
      {R"({"limit":null})", "invalid type: null, expected u32"},
      {R"({"kinds":null})", "invalid type: null, expected a sequence"},
      // Which diagnosis follows the colon is the id reader's choice.
      {R"({"hostId":"web1"})", "UUID parsing failed: *"},
      {R"({"kinds":["hostMoved"]})",
       "unknown variant `hostMoved`, expected one of `sessionOpened`, `sessionClosed`, `multiHostSend`, "
       "`hostCreated`, `hostDeleted`, `accountChanged`, `import`, `keyGenerated`, `keyExported`, `keyDeployed`, "
       "`keyDeployFailed`, `keyRotated`, `passwordLoginChanged`, `adminAccountSetUp`, `adminAccountFailed`, "
       "`sudoPasswordSent`, `backupExported`, `backupImported`, `backupCreated`, `backupFailed`, `puttyImport`, "
       "`csvImport`, `other`, `discoveryScan`, `discoveryHostsAdded`, `fleetRunStarted`, `fleetRunFinished`, "
       "`fleetRunCancelled`, `updatesChecked`, `updateCheckFailed`, `updatesInstalled`, `updateInstallFailed`, "
       "`hostRebooted`, `hostRebootFailed`, `updateRunStarted`, `updateRunFinished`, `updateSettingsChanged`, "
       "`workspaceSaved`, `workspaceOpened`, `workspaceDeleted`, `sessionLogStarted`"},
  };
  for (const Case& c : queries) {
    SCOPED_TRACE(c.text);
    auto value = json::parse_request(c.text);
    ASSERT_TRUE(value.has_value());
    auto query = json::from_request<ActivityQuery>(*value);
    if (c.error.empty()) {
      EXPECT_TRUE(query.has_value()) << query.error().message();
    } else {
      ASSERT_FALSE(query.has_value());
      if (c.error.ends_with('*')) {
        EXPECT_TRUE(query.error().message().starts_with(c.error.substr(0, c.error.size() - 1)))
            << query.error().message();
      } else {
        EXPECT_EQ(query.error().message(), c.error);
      }
    }
  }

  const Case entries[] = {
      {R"({"id":1,"at":2,"kind":"other","summary":"s"})", ""},
      {R"([1,2,"other",null,null,null,"s",null])", ""},
      {R"({"id":1,"at":2,"kind":"other"})", "missing field `summary`"},
      {R"([1,2,"other",null,null,null,"s"])", "invalid length 7, expected struct ActivityEntry with 8 elements"},
      {R"([1,2,"other",null,null,null,"s",null,9])", "invalid length 9, expected fewer elements in array"},
  };
  for (const Case& c : entries) {
    SCOPED_TRACE(c.text);
    auto value = json::parse_document(c.text);
    ASSERT_TRUE(value.has_value());
    auto entry = json::from_document<ActivityEntry>(*value);
    if (c.error.empty()) {
      EXPECT_TRUE(entry.has_value()) << entry.error().message();
    } else {
      ASSERT_FALSE(entry.has_value());
      EXPECT_EQ(entry.error().message(), c.error);
    }
  }
}

class ActivityTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = open_store(key_);
    ASSERT_NE(store_, nullptr);
  }

  ActivityEntry insert(std::int64_t at, ActivityKind kind = ActivityKind::Other, std::optional<Uuid> host = {}) {
    ActivityRow row;
    row.at = at;
    row.kind = kind;
    row.host_id = host;
    row.summary = "entry at " + std::to_string(at);
    auto entry = insert_activity(*store_, row);
    EXPECT_TRUE(entry.has_value()) << (entry ? "" : entry.error().message());
    return entry ? *entry : ActivityEntry{};
  }

  ActivityPage page(const ActivityQuery& query) {
    auto result = query_activity(*store_, query);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : ActivityPage{};
  }

  std::vector<std::int64_t> ats(const ActivityQuery& query) {
    std::vector<std::int64_t> out;
    for (const auto& entry : page(query).entries) out.push_back(entry.at);
    return out;
  }

  // One case of a table of queries. The kinds stand beside the query rather
  // than inside it: GCC 12 wrongly calls the kinds of a query in an array of
  // cases maybe uninitialized in a Release build.
  struct QueryCase {
    const char* what;
    ActivityQuery query;
    std::vector<ActivityKind> kinds;
    std::vector<std::int64_t> expected;
  };
  void expect_ats(std::span<const QueryCase> cases) {
    for (const QueryCase& c : cases) {
      SCOPED_TRACE(c.what);
      ActivityQuery query = c.query;
      query.kinds = c.kinds;
      EXPECT_EQ(ats(query), c.expected);
    }
  }

  std::shared_ptr<Store> store_;
};

TEST_F(ActivityTest, InsertReturnsTheStoredEntry) {
  ActivityRow row;
  row.at = 1700000000123;
  row.kind = ActivityKind::KeyDeployed;
  row.host_id = kHostA;
  row.host_name = "web1";
  row.account = "Deploy (deploy)";
  row.summary = "Installed key k on web1 as deploy; logins now use it";
  row.detail = R"({"credentialId":null})";
  auto full = insert_activity(*store_, row);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->at, row.at);
  EXPECT_EQ(full->kind, ActivityKind::KeyDeployed);
  EXPECT_EQ(full->host_id, kHostA);
  EXPECT_EQ(full->host_name, row.host_name);
  EXPECT_EQ(full->account, row.account);
  EXPECT_EQ(full->summary, row.summary);
  EXPECT_EQ(full->detail, row.detail);

  auto bare = insert_activity(*store_, ActivityRow{.at = 5, .summary = "bare"});
  ASSERT_TRUE(bare.has_value());
  EXPECT_GT(bare->id, full->id);
  EXPECT_EQ(json::to_json(*bare), R"({"id":)" + std::to_string(bare->id) +
                                      R"(,"at":5,"kind":"other","hostId":null,"hostName":null,"account":null,)"
                                      R"("summary":"bare","detail":null})");
  auto db = raw(key_);
  EXPECT_EQ(query_texts(db, "SELECT coalesce(host_id,'N')||coalesce(host_name,'N')||coalesce(account,'N')||"
                            "coalesce(detail,'N')||kind FROM activity WHERE summary='bare'"),
            std::vector<std::string>{"NNNNother"});
  EXPECT_EQ(query_texts(db, "SELECT host_id||kind FROM activity WHERE at=1700000000123"),
            std::vector<std::string>{kHostA.to_string() + "keyDeployed"});
}

TEST_F(ActivityTest, RowsWrittenByOthersStillRead) {
  {
    auto db = raw(key_);
    exec(db, "INSERT INTO activity (at,kind,host_id,summary) VALUES (1,'teleported','not-a-uuid','odd')");
    exec(db, "INSERT INTO activity (at,kind,host_id,summary) VALUES (2,'hostCreated','{" +
                 std::string("6F1D6B4E-58D3-4C32-9A0B-1C2D3E4F5A6B") + "}','braced')");
  }
  auto entries = page({}).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].host_id, kHostA);
  EXPECT_EQ(entries[0].kind, ActivityKind::HostCreated);
  EXPECT_EQ(entries[1].kind, ActivityKind::Other);
  EXPECT_EQ(entries[1].host_id, std::nullopt);
  EXPECT_EQ(entries[1].summary, "odd");

  // A column of the wrong type fails the whole page, not just its row.
  {
    auto db = raw(key_);
    exec(db, "INSERT INTO activity (at,kind,summary) VALUES ('yesterday','other','s')");
  }
  auto failed = query_activity(*store_, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Db);
}

TEST_F(ActivityTest, PagesWalkBackwardsThroughTheCursor) {
  for (int i = 1; i <= 201; ++i) insert(i);
  ActivityPage first = page({});
  ASSERT_EQ(first.entries.size(), 200u);
  EXPECT_EQ(first.entries.front().at, 201);
  ASSERT_TRUE(first.next_before_id.has_value());
  EXPECT_EQ(*first.next_before_id, first.entries.back().id);

  ActivityPage second = page(ActivityQuery{.before_id = first.next_before_id});
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(second.entries[0].at, 1);
  EXPECT_EQ(second.next_before_id, std::nullopt);

  // New entries arriving between pages do not disturb the walk.
  insert(500);
  EXPECT_EQ(page(ActivityQuery{.before_id = first.next_before_id}).entries.size(), 1u);
}

TEST_F(ActivityTest, PageSizeDefaultsAndCap) {
  for (int i = 1; i <= 1005; ++i) insert(i);
  const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 200}, {1, 1}, {1000, 1000}, {5000, 1000}};
  for (auto [limit, size] : cases) {
    SCOPED_TRACE(limit);
    ActivityPage result = page(ActivityQuery{.limit = limit});
    EXPECT_EQ(result.entries.size(), size);
    EXPECT_TRUE(result.next_before_id.has_value());
  }
  ActivityPage exact = page(ActivityQuery{.before_id = 6, .limit = 5});
  EXPECT_EQ(exact.entries.size(), 5u);
  EXPECT_EQ(exact.next_before_id, std::nullopt) << "exactly as many rows as the limit: no older page";
}

TEST_F(ActivityTest, FiltersCombine) {
  insert(10, ActivityKind::SessionOpened, kHostA);
  insert(20, ActivityKind::SessionClosed, kHostA);
  insert(30, ActivityKind::SessionOpened, kHostB);
  insert(40, ActivityKind::HostCreated);
  insert(50, ActivityKind::SessionOpened, kHostA);

  const QueryCase cases[] = {
      {"no filter", {}, {}, {50, 40, 30, 20, 10}},
      {"empty kinds", {}, {}, {50, 40, 30, 20, 10}},
      {"host", {.host_id = kHostA}, {}, {50, 20, 10}},
      {"one kind", {}, {ActivityKind::SessionOpened}, {50, 30, 10}},
      {"repeated kind", {}, {ActivityKind::HostCreated, ActivityKind::HostCreated}, {40}},
      {"two kinds", {}, {ActivityKind::HostCreated, ActivityKind::SessionClosed}, {40, 20}},
      {"since includes its time", {.since = 30}, {}, {50, 40, 30}},
      {"until excludes its time", {.until = 30}, {}, {20, 10}},
      {"half-open range", {.since = 20, .until = 50}, {}, {40, 30, 20}},
      {"everything at once",
       {.host_id = kHostA, .since = 10, .until = 60, .before_id = 5},
       {ActivityKind::SessionOpened},
       {10}},
      {"a kind nobody recorded", {}, {ActivityKind::WorkspaceSaved}, {}},
  };
  expect_ats(cases);
}

// A fleet run or an import is about many hosts and names none as its own:
// its detail lists them, and each of those hosts' history shows the entry
// once, paged and filtered like the entries the host owns.
TEST_F(ActivityTest, EntriesAboutManyHostsAreListedUnderEachOfThem) {
  const std::string a = kHostA.to_string();
  const std::string b = kHostB.to_string();
  auto with_detail = [&](std::int64_t at, ActivityKind kind, std::optional<Uuid> host, std::string detail) {
    ActivityRow row;
    row.at = at;
    row.kind = kind;
    row.host_id = host;
    row.summary = "entry at " + std::to_string(at);
    row.detail = std::move(detail);
    ASSERT_TRUE(insert_activity(*store_, row).has_value());
  };
  insert(10, ActivityKind::SessionOpened, kHostA);
  with_detail(20, ActivityKind::FleetRunStarted, std::nullopt, R"({"runId":"r","hostIds":[")" + a + R"(",")" + b + R"("]})");
  with_detail(30, ActivityKind::CsvImport, std::nullopt, R"({"hostIds":[")" + b + R"("]})");
  with_detail(40, ActivityKind::HostCreated, kHostA, R"({"hostIds":[")" + a + R"("]})");
  with_detail(50, ActivityKind::Other, std::nullopt, R"({"hostIds":[")" + a);  // cut short: names no host
  with_detail(60, ActivityKind::Other, std::nullopt, R"({"hostIds":[1,null,{"id":")" + a + R"("}]})");
  with_detail(70, ActivityKind::Other, std::nullopt, R"(["hostIds"])");

  const QueryCase cases[] = {
      {"its own entries and those that name it, each once", {.host_id = kHostA}, {}, {40, 20, 10}},
      {"only named", {.host_id = kHostB}, {}, {30, 20}},
      {"kinds", {.host_id = kHostA}, {ActivityKind::FleetRunStarted}, {20}},
      {"since and until", {.host_id = kHostB, .since = 25, .until = 100}, {}, {30}},
      {"older page", {.host_id = kHostA, .before_id = 4}, {}, {20, 10}},
      {"every host", {}, {}, {70, 60, 50, 40, 30, 20, 10}},
  };
  expect_ats(cases);
  ActivityPage first = page({.host_id = kHostA, .limit = 2});
  EXPECT_EQ(first.entries.size(), 2u);
  ASSERT_TRUE(first.next_before_id.has_value());
  EXPECT_EQ(ats({.host_id = kHostA, .before_id = first.next_before_id, .limit = 2}), (std::vector<std::int64_t>{10}));

  // Pruned and cleared entries take their filing with them.
  ASSERT_TRUE(prune_activity(*store_, 25).has_value());
  EXPECT_EQ(ats({.host_id = kHostA}), (std::vector<std::int64_t>{40}));
  {
    auto db = raw(key_);
    EXPECT_EQ(query_texts(db, "SELECT host_id FROM activity_hosts ORDER BY activity_id"),
              (std::vector<std::string>{b, a}));
  }
  ASSERT_TRUE(clear_activity(*store_).has_value());
  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM activity_hosts"), 0);
}

// Entries written before the host filing was there (a file whose filing
// table and trigger are gone) are still in their host's history after the
// next open: their own host is read from the entry itself.
TEST_F(ActivityTest, EntriesWrittenBeforeTheFilingStayInTheirHostsHistory) {
  insert(10, ActivityKind::SessionOpened, kHostA);
  store_.reset();
  {
    auto db = raw(key_);
    exec(db, "DROP TRIGGER activity_hosts_link");
    exec(db, "DROP TABLE activity_hosts");
    exec(db, "INSERT INTO activity (at,kind,host_id,summary) VALUES (20,'sessionClosed','" + kHostA.to_string() + "','x')");
    exec(db, "INSERT INTO activity (at,kind,host_id,summary) VALUES (30,'sessionOpened','" + kHostB.to_string() + "','x')");
  }
  store_ = open_store(key_);
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(ats({.host_id = kHostA}), (std::vector<std::int64_t>{20, 10}));
  EXPECT_EQ(ats({.host_id = kHostB}), (std::vector<std::int64_t>{30}));
}

// An entry about its own host alone is found through the entry's own host
// column and is not filed again, so each insert writes one row. A file the
// earlier filing wrote (its trigger also filed each entry under its own
// host) gets the present trigger at open, and the entries it filed twice
// are listed once.
TEST_F(ActivityTest, OwnHostEntriesAreNotFiledTwiceAndEarlierFilingsListOnce) {
  const std::string a = kHostA.to_string();
  const std::string b = kHostB.to_string();
  insert(10, ActivityKind::SessionOpened, kHostA);
  {
    auto db = raw(key_);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM activity_hosts"), 0);
  }
  store_.reset();
  {
    auto db = raw(key_);
    exec(db, "DROP TRIGGER activity_hosts_link");
    exec(db, R"sql(CREATE TRIGGER activity_hosts_link AFTER INSERT ON activity BEGIN
  INSERT OR IGNORE INTO activity_hosts (host_id, activity_id)
    SELECT NEW.host_id, NEW.id WHERE NEW.host_id IS NOT NULL;
  INSERT OR IGNORE INTO activity_hosts (host_id, activity_id)
    SELECT value, NEW.id
    FROM json_each(CASE WHEN json_valid(NEW.detail) THEN NEW.detail ELSE '{}' END, '$.hostIds')
    WHERE type = 'text';
END)sql");
    exec(db, "INSERT INTO activity (at,kind,host_id,summary,detail) VALUES (20,'fleetRunStarted','" + a +
                 "','x','{\"hostIds\":[\"" + a + "\",\"" + b + "\"]}')");
    exec(db, "INSERT INTO activity (at,kind,host_id,summary) VALUES (30,'sessionClosed','" + a + "','x')");
    ASSERT_EQ(query_int(db, "SELECT count(*) FROM activity_hosts"), 3);
  }
  store_ = open_store(key_);
  ASSERT_NE(store_, nullptr);
  insert(40, ActivityKind::SessionOpened, kHostA);
  insert(50, ActivityKind::SessionOpened, kHostB);
  EXPECT_EQ(ats({.host_id = kHostA}), (std::vector<std::int64_t>{40, 30, 20, 10}));
  EXPECT_EQ(ats({.host_id = kHostB}), (std::vector<std::int64_t>{50, 20}));
  ActivityPage first = page({.host_id = kHostA, .limit = 2});
  ASSERT_TRUE(first.next_before_id.has_value());
  EXPECT_EQ(ats({.host_id = kHostA, .before_id = first.next_before_id}), (std::vector<std::int64_t>{20, 10}));
  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM activity_hosts"), 3) << "the present trigger files no own host";
}

TEST_F(ActivityTest, ClearAndPrune) {
  for (int at : {100, 200, 300}) insert(at);
  auto pruned_none = prune_activity(*store_, 50);
  ASSERT_TRUE(pruned_none.has_value());
  EXPECT_EQ(*pruned_none, 0u);
  auto pruned = prune_activity(*store_, 200);
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(*pruned, 1u);
  EXPECT_EQ(ats({}), (std::vector<std::int64_t>{300, 200}));

  const std::int64_t last_id = page({}).entries.front().id;
  auto cleared = clear_activity(*store_);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, 2u);
  ActivityPage empty = page({});
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(empty.next_before_id, std::nullopt);
  EXPECT_GT(insert(400).id, last_id) << "ids are never reused";
}

// Every page the interface asks for is read from an index (the primary key
// or one of the two activity indexes) in id order, with no sort of the
// matching rows: a page costs its own rows, not the history's size.
TEST_F(ActivityTest, EveryPageIsReadThroughAnIndex) {
  const std::string columns = "id,at,kind,host_id,host_name,account,summary,detail";
  struct Case {
    const char* what;
    std::string where;
    std::regex plan;
  };
  const std::regex primary_key("^(SCAN activity|SEARCH activity USING INTEGER PRIMARY KEY \\(rowid<\\?\\))$");
  const std::regex host_index("^SEARCH activity USING INDEX activity_host \\(host_id=\\?( AND id<\\?)?\\)$");
  const Case cases[] = {
      {"newest page", "", primary_key},
      {"older page", "WHERE id<?1", primary_key},
      {"kinds", "WHERE kind IN (?1,?2)", primary_key},
      {"kinds, older page", "WHERE kind IN (?1) AND id<?2", primary_key},
      {"since", "WHERE at>=?1", primary_key},
      {"since, older page", "WHERE at>=?1 AND id<?2", primary_key},
      {"kinds and since", "WHERE kind IN (?1) AND at>=?2", primary_key},
      {"host", "WHERE host_id=?1", host_index},
      {"host, older page", "WHERE host_id=?1 AND id<?2", host_index},
      {"host, kinds and since, older page", "WHERE host_id=?1 AND kind IN (?2) AND at>=?3 AND id<?4", host_index},
  };
  auto db = raw(key_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> plan;
    auto statement =
        db.prepare("EXPLAIN QUERY PLAN SELECT " + columns + " FROM activity " + c.where + " ORDER BY id DESC LIMIT 201");
    ASSERT_TRUE(statement.has_value()) << statement.error().message();
    while (auto row = statement->step()) {
      if (!*row) break;
      plan.push_back(*statement->text(3));
    }
    ASSERT_EQ(plan.size(), 1u) << testing::PrintToString(plan);
    EXPECT_TRUE(std::regex_match(plan[0], c.plan)) << plan[0];
  }
  // One host's page walks that host's filing in entry order.
  for (const std::string where : {"WHERE h.host_id=?1", "WHERE h.host_id=?1 AND a.kind IN (?2) AND h.activity_id<?3"}) {
    SCOPED_TRACE(where);
    std::vector<std::string> plan;
    auto statement = db.prepare("EXPLAIN QUERY PLAN SELECT a.id,a.at,a.kind,a.host_id,a.host_name,a.account,a.summary,"
                                "a.detail FROM activity_hosts h JOIN activity a ON a.id=h.activity_id " +
                                where + " ORDER BY h.activity_id DESC LIMIT 201");
    ASSERT_TRUE(statement.has_value()) << statement.error().message();
    while (auto row = statement->step()) {
      if (!*row) break;
      plan.push_back(*statement->text(3));
    }
    EXPECT_EQ(plan.size(), 2u) << testing::PrintToString(plan);
    ASSERT_FALSE(plan.empty());
    EXPECT_TRUE(std::regex_match(plan[0], std::regex("^SEARCH h USING PRIMARY KEY \\(host_id=\\?( AND activity_id<\\?)?\\)$")))
        << plan[0];
  }
  // One host's page merges two walks in entry order, its own entries through
  // the host index and the others that name it through the filing's key,
  // with no sort of either.
  for (const std::string extra : {"", " AND a.kind IN (?2) AND {id}<?3"}) {
    SCOPED_TRACE(extra);
    auto with_id = [&](std::string id) {
      std::string text = extra;
      if (auto at = text.find("{id}"); at != std::string::npos) text.replace(at, 4, id);
      return text;
    };
    std::vector<std::string> plan;
    auto statement = db.prepare(
        "EXPLAIN QUERY PLAN SELECT " + columns + " FROM activity a WHERE a.host_id=?1" + with_id("a.id") +
        " UNION ALL SELECT h.activity_id,a.at,a.kind,a.host_id,a.host_name,a.account,a.summary,a.detail"
        " FROM activity_hosts h JOIN activity a ON a.id=h.activity_id WHERE h.host_id=?1 AND a.host_id IS NOT ?1" +
        with_id("h.activity_id") + " ORDER BY 1 DESC LIMIT 201");
    ASSERT_TRUE(statement.has_value()) << statement.error().message();
    while (auto row = statement->step()) {
      if (!*row) break;
      plan.push_back(*statement->text(3));
    }
    const std::vector<std::string> expected{
        "MERGE (UNION ALL)",
        "LEFT",
        extra.empty() ? "SEARCH a USING INDEX activity_host (host_id=?)"
                      : "SEARCH a USING INDEX activity_host (host_id=? AND id<?)",
        "RIGHT",
        extra.empty() ? "SEARCH h USING PRIMARY KEY (host_id=?)"
                      : "SEARCH h USING PRIMARY KEY (host_id=? AND activity_id<?)",
        "SEARCH a USING INTEGER PRIMARY KEY (rowid=?)",
    };
    EXPECT_EQ(plan, expected);
  }
  // The pruning of old entries uses the time index.
  auto prune = db.prepare("EXPLAIN QUERY PLAN DELETE FROM activity WHERE at<?1");
  ASSERT_TRUE(prune.has_value());
  ASSERT_TRUE(*prune->step());
  EXPECT_EQ(*prune->text(3), "SEARCH activity USING INDEX activity_at (at<?)");
}

// The connection runs without SQLite's own mutex; the store's lock is what
// keeps threads apart.
TEST_F(ActivityTest, ConcurrentCallersAreSerialised) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto entry = insert_activity(*store_, ActivityRow{.at = t * 1000 + i, .summary = "x"});
        if (entry) ids[t].push_back(entry->id);
        (void)load_app_settings(*store_);
        (void)query_activity(*store_, ActivityQuery{.limit = 5});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& list : ids) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "every insert read back its own row";
  EXPECT_EQ(page(ActivityQuery{.limit = 1000}).entries.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A damaged page deep in the file: the read that meets it fails with a
// database error, and nothing is written over the file. Long summaries make
// nearly every page a page of the table, and the layout is the same on
// every run.
TEST_F(ActivityTest, DamagedPageFailsTheReadAndChangesNothing) {
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(insert_activity(*store_, ActivityRow{.at = i, .summary = std::string(2000, 'a' + i % 26)}));
  }
  store_.reset();
  std::string bytes = read_bytes(db_path());
  const std::size_t pages = bytes.size() / 4096;
  ASSERT_GT(pages, 150u);
  const std::size_t offset = (pages / 2) * 4096 + 1000;
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
  { std::ofstream(db_path(), std::ios::binary | std::ios::trunc) << bytes; }

  store_ = open_store(key_);
  ASSERT_NE(store_, nullptr);
  std::optional<CoreError> failure;
  ActivityQuery query{.limit = 50};
  for (int guard = 0; guard < 100 && !failure; ++guard) {
    auto result = query_activity(*store_, query);
    if (!result) {
      failure = result.error();
      break;
    }
    if (!result->next_before_id) break;
    query.before_id = result->next_before_id;
  }
  ASSERT_TRUE(failure.has_value()) << "walking the whole history must meet the damaged page";
  EXPECT_EQ(failure->kind(), CoreError::Kind::Db);
  store_.reset();
  EXPECT_EQ(read_bytes(db_path()), bytes);
}

}  // namespace
}  // namespace qor::store_test
