#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/session/session_log_store.hpp"
#include "qor/store/store.hpp"
#include "session/record_text.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

using session_test::read_request;

TEST(SessionLogSettingsRecord, ReadsWithDefaultsAndRefusesBadValues) {
  const std::string kDefaults = R"(ok {"folder":null,"keepRaw":false,"retentionDays":30,"maxFileMb":10})";
  struct Case {
    std::string_view json;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", kDefaults},
      {"[]", kDefaults},
      {R"({"unknown":[1,2],"keepRaw":true})", R"(ok {"folder":null,"keepRaw":true,"retentionDays":30,"maxFileMb":10})"},
      {R"(["/l",true,0])", R"(ok {"folder":"/l","keepRaw":true,"retentionDays":0,"maxFileMb":10})"},
      {R"({"retentionDays":4294967295,"maxFileMb":0})",
       R"(ok {"folder":null,"keepRaw":false,"retentionDays":4294967295,"maxFileMb":0})"},
      {R"({"retentionDays":30.5})", "err invalid type: floating point `30.5`, expected u32"},
      {R"({"retentionDays":-1})", "err invalid value: integer `-1`, expected u32"},
      {R"({"maxFileMb":4294967296})", "err invalid value: integer `4294967296`, expected u32"},
      {R"({"keepRaw":1})", "err invalid type: integer `1`, expected a boolean"},
      {R"([null,false,1,2,3])", "err invalid length 5, expected 4 elements in sequence"},
      {R"("x")", R"(err invalid type: string "x", expected struct SessionLogSettings)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_request<SessionLogSettings>(c.json), c.expected) << c.json;
}

class SessionLogSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-sls");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    std::array<std::byte, kDataKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(i * 3 + 1);
    auto store = Store::open(dir_->path() / "qorvane.db", key, dir_->path() / "backups");
    ASSERT_TRUE(store) << store.error().debug();
    store_ = *store;
  }

  std::optional<test::TempDir> dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(SessionLogSettingsStoreTest, AbsentOrUnreadableRowGivesDefaultsAndSavedSettingsReadBack) {
  EXPECT_EQ(load_session_log_settings(*store_).value(), SessionLogSettings{});
  ASSERT_TRUE(store_->put_setting_text(settings_key::kSessionLogSettings, R"({"keepRaw":"yes"})"));
  EXPECT_EQ(load_session_log_settings(*store_).value(), SessionLogSettings{});

  const SessionLogSettings saved{"/var/log/q", true, 0, 1024};
  ASSERT_TRUE(save_session_log_settings(*store_, saved));
  EXPECT_EQ(store_->get_setting_text(settings_key::kSessionLogSettings).value(),
            std::optional<std::string>(R"({"folder":"/var/log/q","keepRaw":true,"retentionDays":0,"maxFileMb":1024})"));
  EXPECT_EQ(load_session_log_settings(*store_).value(), saved);
}

TEST_F(SessionLogSettingsStoreTest, ChecksRunInOrderAndStopAtTheFirstRefusal) {
  const std::string inside = (dir_->path() / "a" / "b").string();
  // The folder is a flag beside a text rather than an optional in the
  // table: GCC 12 wrongly calls an optional text in an array of cases maybe
  // uninitialized in a Release build.
  struct Case {
    bool has_folder;
    std::string folder;
    std::uint32_t retention_days;
    std::uint32_t max_file_mb;
    std::string expected;  // "ok <folder or null>" or the refusal
  };
  const Case cases[] = {
      {false, "", 30, 0, "the file size cap must be between 1 and 1024 MB"},
      {false, "", 3651, 1025, "the file size cap must be between 1 and 1024 MB"},
      {true, "logs", 3651, 10, "keep logs for at most 3650 days (or 0 to keep them)"},
      {true, "logs", 3650, 1, "choose a full folder path for session logs"},
      {false, "", 0, 1024, "ok null"},
      {true, "   ", 30, 10, "ok null"},
      {true, "  " + inside + "\t", 30, 10, "ok " + inside},
  };
  for (const Case& c : cases) {
    SessionLogSettings in;
    if (c.has_folder) in.folder = c.folder;
    in.retention_days = c.retention_days;
    in.max_file_mb = c.max_file_mb;
    auto checked = check_session_log_settings(in);
    const std::string got = checked ? "ok " + checked->folder.value_or("null") : checked.error().detail();
    EXPECT_EQ(got, c.expected) << in.folder.value_or("null");
    if (checked) {
      EXPECT_EQ(checked->retention_days, c.retention_days);
      EXPECT_EQ(checked->max_file_mb, c.max_file_mb);
    } else {
      EXPECT_EQ(checked.error().kind(), CoreError::Kind::InvalidInput);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(inside));

  // A folder under a regular file cannot be created.
  const std::filesystem::path file = dir_->path() / "plain";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto blocked = check_session_log_settings({(file / "x").string(), false, 30, 10});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().detail(), "the folder " + (file / "x").string() + " cannot be used: Not a directory");
}

TEST(SessionLogFolders, EffectiveFolderFallsBackToTheDefault) {
  const std::filesystem::path data = "/data/Qorvane";
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  struct Case {
    std::optional<std::string> folder;
    std::string effective;
  };
  const Case cases[] = {
      {std::nullopt, "/data/Qorvane/session-logs"},
      {" \t", "/data/Qorvane/session-logs"},
      {" /srv/logs ", "/srv/logs"},
      {"~/logs", std::string(home) + "/logs"},
  };
  for (const Case& c : cases) {
    SessionLogSettings settings;
    settings.folder = c.folder;
    const SessionLogSettingsView view = session_logs_dir(data, settings);
    EXPECT_EQ(view.folder, c.effective);
    EXPECT_EQ(view.default_folder, "/data/Qorvane/session-logs");
  }
  EXPECT_EQ(json::to_json(session_logs_dir(data, SessionLogSettings{})),
            R"({"settings":{"folder":null,"keepRaw":false,"retentionDays":30,"maxFileMb":10},)"
            R"("folder":"/data/Qorvane/session-logs","defaultFolder":"/data/Qorvane/session-logs"})");
}

}  // namespace
}  // namespace qor
