// The backup requests through the whole request path, on a real store:
// exports of chosen categories, inspection, the schedule and its
// passphrase, a backup now, and scheduled backups on the manual clock,
// pruned to `keep`.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/modules/backup/backup_module.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/json/value.hpp"
#include "support/api_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qor::engine_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string jstr(std::string_view text) { return json(std::string(text)).dump(); }

class BackupApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    auto folder = test::TempDir::create("qor-backups");
    ASSERT_TRUE(folder);
    folder_.emplace(std::move(*folder));
    unlock_quick_vault();
  }
  json value(std::string_view command, std::string_view kind) { return json::parse(qor::json::to_string(ok(command, kind))); }
  ApiError fails(std::string_view command) { return error(command); }
  fs::path folder() const { return folder_->path(); }
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder())) out.insert(entry.path().filename().string());
    return out;
  }
  json status() { return value(R"({"cmd":"getBackupStatus"})", "backupStatus"); }
  void schedule(std::string_view schedule) {
    value(R"({"cmd":"setBackupSchedule","schedule":)" + std::string(schedule) + "}", "backupStatus");
  }
  void passphrase(std::string_view text) {
    value(R"({"cmd":"setBackupPassphrase","passphrase":)" + jstr(text) + "}", "backupStatus");
  }
  std::string credential(std::string_view label) {
    return value(R"({"cmd":"createCredential","input":{"label":)" + jstr(label) +
                     R"(,"secret":{"kind":"password","password":"s3cret-value"}}})",
                 "credential")["id"];
  }
  std::string host(std::string_view name, const std::string& credential_id) {
    return value(R"({"cmd":"createHost","input":{"groupId":null,"name":)" + jstr(name) +
                     R"(,"address":"192.0.2.10","port":22,"overrides":{"username":"alice","credentialId":)" +
                     jstr(credential_id) +
                     R"(},"tags":[],"color":null,"icon":null,"startDirectory":null,"monitoring":false,)"
                     R"("serviceLinks":[],"notes":null}})",
                 "host")["id"];
  }
  std::vector<json> activity_of(std::string_view kind) {
    const json page = value(R"({"cmd":"listActivity","query":{"kinds":[)" + jstr(kind) + "]}}", "activity");
    return page["entries"].get<std::vector<json>>();
  }
  // Waits for a scheduled run started after `before` to have recorded its
  // outcome (the flag drops before the outcome is stored).
  json recorded_after(const json& before) {
    for (int i = 0; i < 600; ++i) {
      json now = status();
      const bool recorded = now["lastBackupAt"] != before["lastBackupAt"] || now["lastErrorAt"] != before["lastErrorAt"];
      if (recorded && !now["running"].get<bool>()) return now;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the backup never finished";
    return status();
  }
  std::optional<test::TempDir> folder_;
};

TEST_F(BackupApiTest, EveryRequestNeedsTheVault) {
  core().lock();
  for (std::string_view command :
       {R"({"cmd":"exportBackup","input":{"path":"  ","categories":[]}})", R"({"cmd":"inspectBackup","path":"/nope"})",
        R"({"cmd":"getBackupStatus"})", R"({"cmd":"setBackupSchedule","schedule":{}})",
        R"({"cmd":"setBackupPassphrase","passphrase":null})", R"({"cmd":"runBackupNow"})"}) {
    EXPECT_EQ(fails(command).code, ErrorCode::Locked) << command;
  }
}

TEST_F(BackupApiTest, ScheduleAndPassphraseChecks) {
  EXPECT_EQ(status(), json::parse(R"({"schedule":{"enabled":false,"folder":null,"frequency":"daily","keep":7},)"
                                  R"("passphraseSet":false,"lastBackupAt":null,"lastBackupPath":null,"lastError":null,)"
                                  R"("lastErrorAt":null,"nextDueAt":null,"running":false})"));
  const std::string folder_text = folder().string();
  const std::string missing = (folder() / "missing").string();
  struct Case {
    std::string schedule;
    std::string message;
  } cases[] = {
      {R"({"keep":0})", "keep between 1 and 100 backups"},
      {R"({"keep":101,"enabled":true})", "keep between 1 and 100 backups"},
      {R"({"enabled":true,"folder":"   "})", "choose a folder for the backups"},
      {R"({"enabled":true,"folder":)" + jstr(missing) + "}", "the folder " + missing + " does not exist"},
      {R"({"enabled":true,"folder":)" + jstr(folder_text) + "}", "set a backup passphrase first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fails(R"({"cmd":"setBackupSchedule","schedule":)" + c.schedule + "}").message, c.message) << c.schedule;
  }
  EXPECT_EQ(fails(R"({"cmd":"setBackupPassphrase","passphrase":"seven77"})").message,
            "the passphrase must be at least 8 characters");
  schedule(R"({"keep":100,"folder":"  )" + folder_text + R"(  "})");  // a disabled schedule skips the checks
  EXPECT_EQ(status()["schedule"]["folder"], folder_text);
  EXPECT_TRUE(status()["nextDueAt"].is_null());

  const auto reply = call(R"({"cmd":"setBackupPassphrase","passphrase":"eight888"})");
  EXPECT_EQ(reply.json.find("eight888"), std::string::npos);
  EXPECT_TRUE(status()["passphraseSet"].get<bool>());
  value(R"({"cmd":"setBackupPassphrase"})", "backupStatus");  // no key clears it
  EXPECT_FALSE(status()["passphraseSet"].get<bool>());
}

TEST_F(BackupApiTest, ExportsOfChosenCategories) {
  const std::string key = credential("web login");
  host("web", key);
  const fs::path plain_path = folder() / "plain.qor";
  EXPECT_EQ(fails(R"({"cmd":"exportBackup","input":{"path":"   ","categories":["hosts"]}})").message,
            "choose where to save the file");
  EXPECT_EQ(fails(R"({"cmd":"exportBackup","input":{"path":"x","categories":["hosts"],"passphrase":"short"}})").message,
            "the passphrase must be at least 8 characters");
  EXPECT_EQ(fails(R"({"cmd":"exportBackup","input":{"path":"x","categories":["credentials"],"passphrase":""}})").message,
            "credentials and keys are only exported with a passphrase");
  EXPECT_EQ(fails(R"({"cmd":"exportBackup","input":{"path":"x","categories":[]}})").message, "choose what to export");

  // Plain: the header lists the chosen categories once, in their order; no
  // credential reference survives.
  const json plain = value(R"({"cmd":"exportBackup","input":{"path":" )" + plain_path.string() +
                               R"( ","categories":["settings","hosts","hosts"]}})",
                           "backupExported");
  EXPECT_EQ(plain["file"]["path"], plain_path.string());
  EXPECT_EQ(plain["file"]["categories"], json::parse(R"(["hosts","settings"])"));
  EXPECT_FALSE(plain["file"]["encrypted"].get<bool>());
  EXPECT_EQ(plain["counts"]["hosts"], 1);
  EXPECT_EQ(plain["counts"]["credentials"], 0);
  EXPECT_EQ(plain["counts"]["settings"], 1);
  EXPECT_EQ(plain["bytes"].get<std::uint64_t>(), fs::file_size(plain_path));
  auto bytes = read_backup_file(plain_path.string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find(key), std::string::npos);
  EXPECT_EQ(bytes->find("s3cret-value"), std::string::npos);
  const auto summaries = activity_of("backupExported");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["summary"], "Exported 1 host, app settings to " + plain_path.string() + " (no passwords or keys)");

  // Encrypted with credentials: the secret travels, and the file reads back.
  const fs::path sealed_path = folder() / "sealed.qor";
  const json sealed = value(R"({"cmd":"exportBackup","input":{"path":)" + jstr(sealed_path.string()) +
                                R"(,"categories":["credentials","hosts"],"passphrase":"correct horse"}})",
                            "backupExported");
  EXPECT_TRUE(sealed["file"]["secretsIncluded"].get<bool>());
  EXPECT_EQ(sealed["counts"]["credentials"], 1);
  auto sealed_bytes = read_backup_file(sealed_path.string());
  ASSERT_TRUE(sealed_bytes);
  EXPECT_EQ(sealed_bytes->find("s3cret-value"), std::string::npos);
  const SecretBuffer pass("correct horse");
  auto opened = read_backup(*sealed_bytes, &pass);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(opened->payload.credentials.size(), 1u);
  EXPECT_TRUE(opened->payload.credentials[0].secret);
  EXPECT_EQ(opened->payload.hosts[0].overrides.credential_id->to_string(), key);

  const json info = value(R"({"cmd":"inspectBackup","path":)" + jstr(sealed_path.string()) + "}", "backupInfo");
  EXPECT_EQ(info, sealed["file"]);
  EXPECT_EQ(fails(R"({"cmd":"inspectBackup","path":)" + jstr(folder().string()) + "}").message,
            folder().string() + " is not a file");
}

TEST_F(BackupApiTest, BackupNowRecordsItsOutcome) {
  EXPECT_EQ(fails(R"({"cmd":"runBackupNow"})").message, "choose a folder for the backups");
  const std::string missing = (folder() / "gone").string();
  schedule(R"({"folder":)" + jstr(missing) + "}");
  EXPECT_EQ(fails(R"({"cmd":"runBackupNow"})").message, "set a backup passphrase first");
  EXPECT_TRUE(status()["lastError"].is_null());
  passphrase("backup passphrase");

  const std::string gone_message = "the backup folder " + missing + " does not exist";
  EXPECT_EQ(fails(R"({"cmd":"runBackupNow"})").message, gone_message);
  EXPECT_EQ(status()["lastError"], gone_message);
  ASSERT_EQ(activity_of("backupFailed").size(), 1u);
  EXPECT_EQ(activity_of("backupFailed")[0]["summary"], "Automatic backup failed: " + gone_message);

  // Disabled schedule, a real folder: two backups in the same second both stay.
  schedule(R"({"enabled":false,"folder":)" + jstr(folder().string()) + R"(,"keep":5})");
  const json first = value(R"({"cmd":"runBackupNow"})", "backupStatus");
  const json second = value(R"({"cmd":"runBackupNow"})", "backupStatus");
  EXPECT_TRUE(first["lastError"].is_null());
  EXPECT_FALSE(first["running"].get<bool>());
  EXPECT_NE(first["lastBackupPath"], second["lastBackupPath"]);
  EXPECT_EQ(files().size(), 2u);
  auto bytes = read_backup_file(second["lastBackupPath"].get<std::string>());
  ASSERT_TRUE(bytes);
  auto header = check_backup_header(*bytes);
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->header.automatic);
  EXPECT_TRUE(header->header.encrypted);
  EXPECT_EQ(header->header.categories.size(), 10u);
  EXPECT_FALSE(has_category(header->header.categories, BackupCategory::Activity));
  struct stat info {};
  ASSERT_EQ(::stat(second["lastBackupPath"].get<std::string>().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(activity_of("backupCreated").size(), 2u);
}

TEST_F(BackupApiTest, ScheduledBackupsRunWhenDueAndArePruned) {
  // Days pass on the manual clock; the vault is not to lock itself meanwhile.
  set_settings([](AppSettings& settings) { settings.auto_lock_minutes = 0; });
  passphrase("backup passphrase");
  schedule(R"({"enabled":true,"folder":)" + jstr(folder().string()) + R"(,"keep":2})");
  // Never run: due at once, at the next check.
  EXPECT_EQ(status()["nextDueAt"].get<std::int64_t>(), core().module<BackupModule>().context().clock().system_ms());
  json after = status();
  core().housekeeping_tick();
  after = recorded_after(after);
  ASSERT_FALSE(after["lastBackupAt"].is_null());
  EXPECT_EQ(files().size(), 1u);
  EXPECT_EQ(after["nextDueAt"].get<std::int64_t>(), after["lastBackupAt"].get<std::int64_t>() + 86'400'000);

  // Not due yet: a tick starts nothing.
  clock_->advance(1h);
  core().housekeeping_tick();
  EXPECT_FALSE(status()["running"].get<bool>());
  EXPECT_EQ(status()["lastBackupAt"], after["lastBackupAt"]);
  for (int day = 1; day <= 2; ++day) {
    clock_->advance(24h);
    core().housekeeping_tick();
    after = recorded_after(after);
  }
  EXPECT_EQ(files().size(), 2u);  // three written, pruned to keep
  const auto created = activity_of("backupCreated");
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0]["summary"], "Automatic backup written to " + after["lastBackupPath"].get<std::string>() +
                                       "; removed 1 older backup");
}

// A folder that refuses writes fails the run and keeps the failure, and a
// failed run is retried no sooner than an hour later.
TEST_F(BackupApiTest, FailedRunsAreRetriedHourly) {
  class ReadOnlyDisk final : public BackupDisk {
    tl::expected<void, std::error_code> write_replacing(const fs::path&, std::string_view) override {
      return tl::unexpected(std::make_error_code(std::errc::permission_denied));
    }
    tl::expected<void, std::error_code> write_new(const fs::path&, std::string_view) override {
      return tl::unexpected(std::make_error_code(std::errc::permission_denied));
    }
  };
  core().module<BackupModule>().set_disk(std::make_shared<ReadOnlyDisk>());
  passphrase("backup passphrase");
  schedule(R"({"enabled":true,"folder":)" + jstr(folder().string()) + "}");
  const json before = status();
  core().housekeeping_tick();
  const json failed = recorded_after(before);
  ASSERT_TRUE(failed["lastError"].is_string());
  EXPECT_NE(failed["lastError"].get<std::string>().find("Permission denied"), std::string::npos);
  EXPECT_EQ(failed["nextDueAt"].get<std::int64_t>(), failed["lastErrorAt"].get<std::int64_t>() + 3'600'000);
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace qor::engine_test
