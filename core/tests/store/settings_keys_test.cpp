// Every row of the settings table has a typed reader and writer: a value
// written through the writer lands under its own key and reads back equal
// through the reader. The list is checked against the key names the store
// declares, so a new key cannot go without them.

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "qor/backup/backup_records.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/health/health_rows.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/session/highlight_rows.hpp"
#include "qor/session/session_log_store.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/transfer/transfer_records.hpp"
#include "qor/workspace/workspace_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

// Writes a value other than the default through the key's writer and tells
// whether its reader gives the same value back.
using RoundTrip = std::function<::testing::AssertionResult(Store&)>;

template <typename T>
::testing::AssertionResult same(const tl::expected<T, CoreError>& read, const T& written) {
  if (!read) return ::testing::AssertionFailure() << "the reader failed: " << read.error().message();
  if (!(*read == written)) return ::testing::AssertionFailure() << "the reader gave another value";
  return ::testing::AssertionSuccess();
}

template <typename E>
::testing::AssertionResult wrote(const tl::expected<void, E>& status) {
  if (!status) return ::testing::AssertionFailure() << "the writer failed: " << status.error().message();
  return ::testing::AssertionSuccess();
}

const Uuid kHost = Uuid::parse("6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b").value();

const std::map<std::string_view, RoundTrip>& round_trips() {
  static const std::map<std::string_view, RoundTrip> table = {
      {settings_key::kApp,
       [](Store& store) {
         AppSettings settings;
         settings.auto_lock_minutes = 42;
         settings.sync_paused = true;
         if (auto w = wrote(save_app_settings(store, settings)); !w) return w;
         return same(load_app_settings(store), settings);
       }},
      {settings_key::kHighlightSets,
       [](Store& store) {
         const std::vector<HighlightSet> sets{HighlightSet{"user:1", "Errors", false, {}}};
         auto replace = [&](std::vector<HighlightSet>& list) -> Store::Status {
           list = sets;
           return {};
         };
         if (auto w = wrote(update_highlight_sets(store, replace)); !w) return w;
         return same(store.settings_read_json<HighlightSet>(settings_key::kHighlightSets), sets);
       }},
      {settings_key::kDashboards,
       [](Store& store) {
         const Dashboard board{kHost, "Web", DashboardView::Tiles, {}};
         if (auto w = wrote(store_dashboard(store, board)); !w) return w;
         return same(list_dashboards(store), std::vector<Dashboard>{board});
       }},
      {settings_key::kBookmarks,
       [](Store& store) {
         const std::vector<Bookmark> marks{Bookmark{kHost, "/var/log", "logs"}};
         if (auto w = wrote(store.put_setting(settings_key::kBookmarks, marks)); !w) return w;
         return same(store.get_setting_or<std::vector<Bookmark>>(settings_key::kBookmarks, {}), marks);
       }},
      {settings_key::kWorkspaceSettings,
       [](Store& store) {
         const WorkspaceSettings settings{true, true, kHost};
         if (auto w = wrote(save_workspace_settings(store, settings)); !w) return w;
         return same(load_workspace_settings(store), settings);
       }},
      {settings_key::kSessionLogSettings,
       [](Store& store) {
         const SessionLogSettings settings{std::string("/srv/logs"), true, 7, 25};
         if (auto w = wrote(save_session_log_settings(store, settings)); !w) return w;
         return same(load_session_log_settings(store), settings);
       }},
      {settings_key::kBackup,
       [](Store& store) {
         BackupState state;
         state.schedule.enabled = true;
         state.schedule.keep = 3;
         state.last_backup_at = 1'700'000'000'000;
         if (auto w = wrote(store.put_setting(settings_key::kBackup, state)); !w) return w;
         return same(store.get_setting_or<BackupState>(settings_key::kBackup, BackupState{}), state);
       }},
      {settings_key::kBackupPassphrase,
       [](Store& store) {
         const SecretBuffer passphrase(std::string_view("long enough phrase"));
         if (auto w = wrote(save_backup_passphrase(store, &passphrase)); !w) return w;
         auto read = load_backup_passphrase(store);
         if (!read || !*read) return ::testing::AssertionFailure() << "no passphrase read back";
         return (*read)->view() == passphrase.view() ? ::testing::AssertionSuccess()
                                                     : ::testing::AssertionFailure() << "another passphrase";
       }},
      {settings_key::kHealthCertificates,
       [](Store& store) {
         CertificateStatus status;
         status.label = "Grafana";
         status.url = "https://grafana.lan";
         status.checked_at_ms = 1'700'000'000'000;
         status.days_left = 12;
         const std::map<Uuid, std::vector<CertificateStatus>> lists{{kHost, {status}}};
         if (auto w = wrote(save_certificates(store, lists)); !w) return w;
         return same(load_saved_certificates(store), lists);
       }},
      {settings_key::kFleetHostPlatforms,
       [](Store& store) {
         if (auto w = wrote(remember_host_platform(store, kHost, true)); !w) return w;
         const auto read = read_host_platforms(store);
         return read == std::map<Uuid, bool>{{kHost, true}} ? ::testing::AssertionSuccess()
                                                             : ::testing::AssertionFailure() << "another platform map";
       }},
  };
  return table;
}

// The key names as the store's header declares them.
std::set<std::string> declared_keys() {
  std::ifstream header(std::string(QOR_CORE_INCLUDE_DIR) + "/qor/store/store.hpp");
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  const auto begin = all.find("namespace settings_key {");
  const auto end = all.find("}  // namespace settings_key", begin);
  std::set<std::string> keys;
  if (begin == std::string::npos || end == std::string::npos) return keys;
  const std::string block = all.substr(begin, end - begin);
  const std::regex name(R"re(std::string_view\s+k\w+\s*=\s*"([^"]+)")re");
  for (std::sregex_iterator it(block.begin(), block.end(), name), last; it != last; ++it) keys.insert((*it)[1].str());
  return keys;
}

class SettingsKeysTest : public StoreTest {};

TEST_F(SettingsKeysTest, EveryDeclaredKeyHasARoundTrip) {
  std::set<std::string> listed;
  for (const auto& [key, round_trip] : round_trips()) listed.insert(std::string(key));
  const std::set<std::string> declared = declared_keys();
  ASSERT_FALSE(declared.empty()) << "no key names found in the store's header";
  EXPECT_EQ(listed, declared);
}

TEST_F(SettingsKeysTest, EachWriterWritesItsOwnRowAndItsReaderReadsItBack) {
  auto store = open_store(key_);
  ASSERT_NE(store, nullptr);
  auto db = raw(key_);
  std::set<std::string> rows;
  for (const auto& [key, round_trip] : round_trips()) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(round_trip(*store));
    rows.insert(std::string(key));
    const auto stored = query_texts(db, "SELECT key FROM settings ORDER BY key");
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), rows) << "the writer wrote another row";
  }
}

}  // namespace
}  // namespace qor::store_test
