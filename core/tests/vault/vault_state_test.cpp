#include "qor/vault/vault_state.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

const Keystore kStateNoKeystore{KeystoreKind::None, nullptr};

class VaultStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = test::TempDir::create("qor-vault");
    ASSERT_TRUE(temp) << temp.error();
    temp_.emplace(std::move(*temp));
  }
  const fs::path& dir() const { return temp_->path(); }
  VaultState read() {
    auto state = VaultState::read(dir(), kStateNoKeystore);
    EXPECT_TRUE(state) << state.error().debug();
    return std::move(*state);
  }
  std::optional<test::TempDir> temp_;
};

std::string status_json(const VaultState& state) { return json::to_json(state.status()); }

TEST(AppPassword, CountsCharactersNotBytes) {
  struct Case {
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {"1234567", false},
      {"12345678", true},
      {"ééééééé", false} /* 7 characters, 14 bytes */,
      {"éééééééé", true},
      {"\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91", false} /* 4 emoji, 16 bytes */,
  };
  for (const Case& c : cases) {
    auto checked = check_app_password(SecretBuffer(c.password));
    EXPECT_EQ(static_cast<bool>(checked), c.ok) << c.password;
    if (!checked) {
      EXPECT_EQ(checked.error(), CoreError::invalid_input("the app password must be at least 8 characters"));
    }
  }
}

TEST_F(VaultStateTest, CreateWritesTheFileAndKeepsTheKey) {
  VaultState state = read();
  EXPECT_EQ(status_json(state), R"({"state":"uninitialized"})");
  auto snapshot = state.snapshot();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), CoreError::invalid_input("the vault has not been created"));

  const SecretBuffer password("correct horse");
  auto key = state.create(&password);
  ASSERT_TRUE(key) << key.error().debug();
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(status_json(state), R"({"state":"unlocked","passwordSet":true})");

  auto again = state.create(&password);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::invalid_input("the vault already exists"));

  // A new engine reads the same vault, locked; the key opens with the password.
  VaultState reread = read();
  EXPECT_EQ(status_json(reread), R"({"state":"locked","passwordRequired":true})");
  auto inputs = reread.snapshot();
  ASSERT_TRUE(inputs);
  auto unwrapped = unwrap_data_key(inputs->header, &password, inputs->keystore, inputs->data_dir);
  ASSERT_TRUE(unwrapped);
  EXPECT_TRUE(*unwrapped == *key);

  state.clear_key();
  EXPECT_FALSE(state.has_key());
  EXPECT_EQ(status_json(state), R"({"state":"locked","passwordRequired":true})");
}

TEST_F(VaultStateTest, CreateWithoutPasswordNeedsAKeystore) {
  VaultState state = read();
  auto key = state.create(nullptr);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), CoreError::Kind::Keystore);
  EXPECT_FALSE(fs::exists(vault_file_path(dir())));
  EXPECT_TRUE(state.status().is_uninitialized());
}

TEST_F(VaultStateTest, PasswordChangeChecksTheCurrentPasswordFirst) {
  VaultState state = read();
  const SecretBuffer password("correct horse");
  ASSERT_TRUE(state.create(&password));

  const SecretBuffer wrong("wrong horse");
  const SecretBuffer too_short("short");
  auto refused = state.rewrap(&wrong, &too_short);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::wrong_password()) << "a wrong current password is reported first";

  auto short_new = state.rewrap(&password, &too_short);
  ASSERT_FALSE(short_new);
  EXPECT_EQ(short_new.error(), CoreError::invalid_input("the app password must be at least 8 characters"));

  const SecretBuffer next("battery staple");
  ASSERT_TRUE(state.rewrap(&password, &next));
  const VaultHeader header = *state.header();
  EXPECT_FALSE(unwrap_data_key(header, &password, kStateNoKeystore, dir()));
  EXPECT_TRUE(unwrap_data_key(header, &next, kStateNoKeystore, dir()));
  EXPECT_EQ(read().header(), state.header()) << "the file holds the new header";
}

TEST_F(VaultStateTest, HelloWrapFollowsTheAppPassword) {
  VaultState state = read();
  const SecretBuffer password("correct horse");
  ASSERT_TRUE(state.create(&password));
  const HelloWrap wrap{1, "qor-vault-0011223344556677", "Y2g=", "bm8=", "d2s="};
  ASSERT_TRUE(state.set_hello_wrap(wrap));
  EXPECT_EQ(read().header()->hello, wrap);

  const SecretBuffer next("battery staple");
  ASSERT_TRUE(state.rewrap(&password, &next));
  EXPECT_EQ(state.hello_wrap(), wrap) << "a new password keeps Windows Hello working";

  // Without a keystore the password cannot be turned off; nothing changes.
  auto off = state.rewrap(&next, nullptr);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().kind(), CoreError::Kind::Keystore);
  EXPECT_EQ(state.hello_wrap(), wrap);

  ASSERT_TRUE(state.set_hello_wrap(std::nullopt));
  EXPECT_FALSE(read().header()->hello);
}

TEST_F(VaultStateTest, HelloNeedsThePasswordMode) {
  VaultState empty = read();
  auto no_vault = empty.set_hello_wrap(HelloWrap{});
  ASSERT_FALSE(no_vault);
  EXPECT_EQ(no_vault.error(), CoreError::invalid_input("the vault has not been created"));

  VaultHeader keyring;
  keyring.mode = VaultMode::SecretService;
  keyring.wrapped_key = "AQID";
  ASSERT_TRUE(save_vault_header(dir(), keyring));
  VaultState state = read();
  const CoreError refusal =
      CoreError::invalid_input("turn on the app password first; Windows Hello needs it as the fallback");
  auto set = state.set_hello_wrap(HelloWrap{});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), refusal);
  auto verify = state.verify_app_password(SecretBuffer("correct horse"));
  ASSERT_FALSE(verify);
  EXPECT_EQ(verify.error(), refusal);
  EXPECT_TRUE(state.set_hello_wrap(std::nullopt)) << "removing a wrap is allowed in any mode";
}

TEST_F(VaultStateTest, AFailedSaveKeepsTheOldHeaderInForce) {
  VaultState state = read();
  const SecretBuffer password("correct horse");
  ASSERT_TRUE(state.create(&password));
  const VaultHeader before = *state.header();

  // The file cannot be replaced: a non-empty folder stands in its place.
  fs::remove(vault_file_path(dir()));
  fs::create_directories(vault_file_path(dir()) / "blocker");
  const SecretBuffer next("battery staple");
  auto changed = state.rewrap(&password, &next);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(*state.header(), before);
  EXPECT_TRUE(state.verify_app_password(password)) << "memory still agrees with the old header";
}

}  // namespace
}  // namespace qor
