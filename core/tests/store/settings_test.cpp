#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/session/highlight_rows.hpp"
#include "qor/base/thread_role.hpp"
#include "qor/settings/settings_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

// The default record as the writer lays it out: all 37 keys, in order.
constexpr std::string_view kDefaultAppJson =
    R"({"autoLockMinutes":15,"lockOnOsLock":true,"keepSessionsOnLock":true,"updateCheckEnabled":true,)"
    R"("updateCheckIntervalHours":6,"updateChannel":"stable","updateBaseUrl":"https://updates.qorvane.app",)"
    R"("osc52ClipboardWrite":false,"osc52BlockedNotice":true,"confirmMultilinePaste":true,"copyOnSelect":false,)"
    R"("rightClickPaste":true,"resizeSnapping":true,"keepaliveSeconds":15,"transferParallel":3,)"
    R"("transferConflict":"ask","transferPreserveTimes":true,"transferPreservePermissions":false,)"
    R"("metricsIntervalForegroundSecs":10,"metricsIntervalBackgroundSecs":60,"metricsNotifications":true,)"
    R"("footerMetricsVisible":true,"footerMetrics":["status","cpu","memory","disk","uptime"],)"
    R"("clipsCaptureTerminal":true,"clipsCaptureExternal":true,"clipsPaused":false,"clipsRecentLimit":50,)"
    R"("clipsMaxChars":16384,"syncPaused":false,"activityRetentionDays":90,"keyMaxAgeDays":365,)"
    R"("sudoAssist":true,"mutedNotices":[],"ctrlCCopies":true,"terminalRenderer":"auto",)"
    R"("updateCheckOnStart":true,"sendInstallId":true})";

class SettingsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = open_store(key_);
    ASSERT_NE(store_, nullptr);
  }

  void put(std::string_view key, std::string_view text) { ASSERT_TRUE(store_->put_setting_text(key, text)); }
  std::vector<std::string> stored(std::string_view key) {
    auto db = raw(key_);
    return query_texts(db, "SELECT value FROM settings WHERE key='" + std::string(key) + "'");
  }
  AppSettings load() {
    auto settings = load_app_settings(*store_);
    EXPECT_TRUE(settings.has_value());
    return settings ? *settings : AppSettings{};
  }

  std::shared_ptr<Store> store_;
};

TEST_F(SettingsTest, DefaultRecordIsWrittenWithAllKeysInOrder) {
  EXPECT_EQ(json::to_json(AppSettings{}), kDefaultAppJson);
  EXPECT_EQ(load(), AppSettings{}) << "no row gives the defaults";
  ASSERT_TRUE(save_app_settings(*store_, AppSettings{}));
  EXPECT_EQ(stored("app"), std::vector<std::string>{std::string(kDefaultAppJson)});
}

// Stored rows and what loading them gives. A row that does not read gives
// the whole default record, not the keys that were readable.
TEST_F(SettingsTest, StoredRowsLoadByTheReaderRules) {
  AppSettings thirty;
  thirty.auto_lock_minutes = 30;
  AppSettings off;
  off.auto_lock_minutes = std::nullopt;
  AppSettings zero;
  zero.auto_lock_minutes = 0;
  AppSettings muted;
  muted.muted_notices = {"clipTooLong"};
  muted.footer_metrics = {};
  AppSettings repeated;
  repeated.footer_metrics = {FooterMetric::Cpu, FooterMetric::Cpu};
  AppSettings whole_array = thirty;
  whole_array.footer_metrics = {};

  struct Case {
    std::string_view text;
    AppSettings expected;
  };
  const AppSettings defaults;
  const Case cases[] = {
      {"{}", defaults},
      {R"({"autoLockMinutes":30,"theme":{"nested":[1,2]}})", thirty},
      {R"({"autoLockMinutes":null})", off},
      {R"({"autoLockMinutes":0})", zero},
      {R"({"mutedNotices":["clipTooLong"],"footerMetrics":[]})", muted},
      {R"({"footerMetrics":["cpu","cpu"]})", repeated},
      {"[30]", thirty},
      {"  {\"autoLockMinutes\":30}\r\n\t ", thirty},
      {R"({"updateChannel":"beta","updateBaseUrl":"https://evil.example","sendInstallId":false})", defaults},
      // Unreadable: every one of these gives the complete default record.
      {R"({"autoLockMinutes":30,"lockOnOsLock":null})", defaults},
      {R"({"autoLockMinutes":30,"keepaliveSeconds":"15"})", defaults},
      {R"({"autoLockMinutes":30,"keepaliveSeconds":-1})", defaults},
      {R"({"autoLockMinutes":30,"keepaliveSeconds":4294967296})", defaults},
      {R"({"autoLockMinutes":30,"keepaliveSeconds":1.5})", defaults},
      {R"({"autoLockMinutes":30,"updateChannel":"nightly"})", defaults},
      {R"({"autoLockMinutes":30,"footerMetrics":["cpu","gpu"]})", defaults},
      {R"({"autoLockMinutes":30,"autoLockMinutes":31})", defaults},
      {R"({"autoLockMinutes":30}x)", defaults},
      {R"({"autoLockMinutes":30)", defaults},
      {"[30,true,true,true,6,\"stable\",\"u\",false,true,true,false,true,true,15,3,\"ask\",true,false,10,60,true,"
       "true,[],true,true,false,50,16384,false,90,365,true,[],true,\"auto\",true,true]",
       whole_array},
      {"[30,true,true,true,6,\"stable\",\"u\",false,true,true,false,true,true,15,3,\"ask\",true,false,10,60,true,"
       "true,[],true,true,false,50,16384,false,90,365,true,[],true,\"auto\",true,true,true]",
       defaults},
      {"null", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put("app", c.text);
    EXPECT_EQ(load(), c.expected);
  }
}

TEST_F(SettingsTest, EnumerationsReadAsOneKeyObjectsToo) {
  put("app", R"({"terminalRenderer":{"dom":null},"transferConflict":"overwriteIfNewer"})");
  AppSettings settings = load();
  EXPECT_EQ(settings.terminal_renderer, TerminalRenderer::Dom);
  EXPECT_EQ(settings.transfer_conflict, ConflictPolicy::OverwriteIfNewer);
}

TEST_F(SettingsTest, SavingFixesTheUpdateKeysAndDropsUnknownKeys) {
  put("app", R"({"keyMaxAgeDays":7,"theme":"dark"})");
  AppSettings settings = load();
  EXPECT_EQ(settings.key_max_age_days, 7u);
  settings.update_channel = UpdateChannel::Beta;
  settings.update_base_url = "https://elsewhere.example";
  settings.send_install_id = false;
  settings.auto_lock_minutes = std::nullopt;
  ASSERT_TRUE(save_app_settings(*store_, settings));

  const std::string text = stored("app").at(0);
  auto value = json::parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->as_object().size(), 37u);
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_NE(text.find(R"("autoLockMinutes":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("updateChannel":"stable","updateBaseUrl":"https://updates.qorvane.app")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("sendInstallId":true})"), std::string::npos);

  AppSettings expected = settings;
  reset_fixed_update_keys(expected);
  EXPECT_EQ(load(), expected);
}

TEST_F(SettingsTest, ZeroUpdateIntervalIsRefused) {
  AppSettings first;
  first.clips_recent_limit = 9;
  ASSERT_TRUE(save_app_settings(*store_, first));
  const auto before = stored("app");

  AppSettings zero;
  zero.update_check_interval_hours = 0;
  auto saved = save_app_settings(*store_, zero);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::InvalidInput);
  EXPECT_EQ(saved.error().message(), "the update interval must be at least 1 hour");
  EXPECT_EQ(stored("app"), before);

  AppSettings one;
  one.update_check_interval_hours = 1;
  EXPECT_TRUE(save_app_settings(*store_, one));
  EXPECT_EQ(load().update_check_interval_hours, 1u);
}

// The copy in memory changes only with a write the store kept, and then to
// what the store kept (the update keys at their built-in values).
TEST_F(SettingsTest, ASaveReplacesTheSnapshotOnlyWhenStored) {
  SettingsSnapshot snapshot;
  AppSettings beta;
  beta.keepalive_seconds = 40;
  beta.update_channel = UpdateChannel::Beta;
  ASSERT_TRUE(save_app_settings(*store_, beta, &snapshot));
  AppSettings kept = beta;
  reset_fixed_update_keys(kept);
  EXPECT_EQ(*snapshot.current(), kept);
  EXPECT_EQ(*snapshot.current(), load());

  AppSettings refused;
  refused.keepalive_seconds = 50;
  refused.update_check_interval_hours = 0;
  ASSERT_FALSE(save_app_settings(*store_, refused, &snapshot));
  EXPECT_EQ(snapshot.current()->keepalive_seconds, 40u);

  // A reader keeps the copy it took while a save replaces the current one.
  const auto taken = snapshot.current();
  AppSettings later;
  later.keepalive_seconds = 60;
  ASSERT_TRUE(save_app_settings(*store_, later, &snapshot));
  EXPECT_EQ(taken->keepalive_seconds, 40u);
  EXPECT_EQ(snapshot.current()->keepalive_seconds, 60u);
  snapshot.reset();
  EXPECT_EQ(*snapshot.current(), AppSettings{});
}

#ifndef NDEBUG
// Every way to the store's one connection waits for its lock and the disk:
// in a Debug build a runtime thread that takes one stops the program there.
TEST_F(SettingsTest, TheConnectionLockStopsARuntimeThreadInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mark_runtime_thread();
        (void)load_app_settings(*store_);
      },
      "the store's connection lock on a runtime thread");
  EXPECT_DEATH(
      {
        mark_runtime_thread();
        (void)store_->get_setting_text("app");
      },
      "the store's connection lock \\(a settings read\\) on a runtime thread");
  EXPECT_DEATH(
      {
        mark_runtime_thread();
        (void)store_->put_setting_text("app", "{}");
      },
      "the store's connection lock \\(a settings write\\) on a runtime thread");
  EXPECT_TRUE(load_app_settings(*store_)) << "this thread is no runtime thread";
}
#endif

TEST_F(SettingsTest, ListDocumentsReadEmptyUnlessTheWholeTextReads) {
  auto read = [&] {
    auto list = store_->settings_read_json<std::string>("bookmarks");
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<std::string>{"(error)"};
  };
  EXPECT_EQ(read(), std::vector<std::string>{}) << "never written";
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"(["a","b"]x)", {}},
      {R"(["a",1])", {}},
      {"[\"a\",\"b\"]  \n", {"a", "b"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    put("bookmarks", text);
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(stored("bookmarks"), std::vector<std::string>{std::string(text)}) << "an unreadable row stays";
  }
}

TEST_F(SettingsTest, TypedReadersAndWriters) {
  auto absent = store_->get_setting<std::map<std::string, bool>>("fleet.hostPlatforms");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto fallback = store_->get_setting_or<std::map<std::string, bool>>("fleet.hostPlatforms", {{"x", true}});
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->size(), 1u);

  ASSERT_TRUE(store_->put_setting("fleet.hostPlatforms", std::map<std::string, bool>{{"b", false}, {"a", true}}));
  ASSERT_TRUE(store_->put_setting("fleet.hostPlatforms", std::map<std::string, bool>{{"c", true}}));
  EXPECT_EQ(stored("fleet.hostPlatforms"), std::vector<std::string>{R"({"c":true})"}) << "one row, the second value";
  auto read = store_->get_setting<std::map<std::string, bool>>("fleet.hostPlatforms");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, (std::map<std::string, bool>{{"c", true}}));

  ASSERT_TRUE(store_->put_setting("dashboards", std::vector<std::string>{}));
  EXPECT_EQ(stored("dashboards"), std::vector<std::string>{"[]"});
}

TEST_F(SettingsTest, BackupPassphraseIsStoredAsJsonAndClearedAsNull) {
  auto none = load_backup_passphrase(*store_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  SecretBuffer passphrase(std::string_view("correct \"horse\" battery"));
  ASSERT_TRUE(save_backup_passphrase(*store_, &passphrase));
  EXPECT_EQ(stored("backupPassphrase"), std::vector<std::string>{R"("correct \"horse\" battery")"});
  auto loaded = load_backup_passphrase(*store_);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->view(), passphrase.view());

  ASSERT_TRUE(save_backup_passphrase(*store_, nullptr));
  EXPECT_EQ(stored("backupPassphrase"), std::vector<std::string>{"null"});
  auto cleared = load_backup_passphrase(*store_);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->has_value());
}

TEST_F(SettingsTest, AFailedHighlightSetEditWritesNothing) {
  put(settings_key::kHighlightSets, "not json");
  std::size_t seen = 99;
  auto refused = update_highlight_sets(*store_, [&](std::vector<HighlightSet>& sets) -> Store::Status {
    seen = sets.size();
    sets.push_back(HighlightSet{});
    return tl::unexpected(CoreError::invalid_input("too many sets"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "too many sets");
  EXPECT_EQ(seen, 0u) << "an unreadable row reads as no sets";
  EXPECT_EQ(stored(settings_key::kHighlightSets), std::vector<std::string>{"not json"});

  ASSERT_TRUE(update_highlight_sets(*store_, [](std::vector<HighlightSet>&) -> Store::Status { return {}; }));
  EXPECT_EQ(stored(settings_key::kHighlightSets), std::vector<std::string>{"[]"}) << "a write replaces it";
}

TEST_F(SettingsTest, ValueOfAnotherStorageClassIsADatabaseError) {
  {
    auto db = raw(key_);
    exec(db, "INSERT INTO settings (key,value) VALUES ('bookmarks', x'5b5d')");
  }
  auto read = store_->settings_read_json<std::string>("bookmarks");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), CoreError::Kind::Db);
}

}  // namespace
}  // namespace qor::store_test
