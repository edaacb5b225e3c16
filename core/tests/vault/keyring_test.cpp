// The "secretService" mode against a real Secret Service: gnome-keyring in a
// private D-Bus session.

#include "support/keyring.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qor/base/uuid.hpp"
#include "qor/vault/key_protection.hpp"
#include "qor/vault/vault_state.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

class KeyringVault : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = test::KeyringSession::shared();
    ASSERT_TRUE(session) << session.error();
    session_ = *session;
    auto temp = test::TempDir::create("qor-vault");
    ASSERT_TRUE(temp) << temp.error();
    temp_.emplace(std::move(*temp));
    keystore_ = Keystore{KeystoreKind::SecretService, make_secret_service_store()};
  }

  const fs::path& dir() const { return temp_->path(); }
  VaultState read() {
    auto state = VaultState::read(dir(), keystore_);
    EXPECT_TRUE(state) << state.error().debug();
    return std::move(*state);
  }
  // The secret under an entry, as another keyring client sees it.
  test::CommandResult lookup(const std::string& entry) {
    return session_->secret_tool({"lookup", "qorvane-vault", entry});
  }
  std::size_t vault_entries() {
    auto found = session_->secret_tool({"search", "--all", "xdg:schema", "app.qorvane.VaultKey"});
    return static_cast<std::size_t>(std::count(found.out.begin(), found.out.end(), '['));
  }

  test::KeyringSession* session_ = nullptr;
  std::optional<test::TempDir> temp_;
  Keystore keystore_;
};

TEST_F(KeyringVault, ProbeFindsTheKeyring) {
  const KeystoreInfo info = keystore_.secret_store->probe();
  EXPECT_EQ(json::to_json(info), R"({"kind":"secretService","available":true,"reason":null})");
}

TEST_F(KeyringVault, CreatesAndUnlocksWithTheKeyringSecret) {
  VaultState state = read();
  auto key = state.create(nullptr);
  ASSERT_TRUE(key) << key.error().debug();
  EXPECT_EQ(json::to_json(state.status()), R"({"state":"unlocked","passwordSet":false})");
  const VaultHeader header = *state.header();
  EXPECT_EQ(header.mode, VaultMode::SecretService);
  EXPECT_FALSE(header.kdf);
  ASSERT_TRUE(header.keyring_id);
  EXPECT_TRUE(Uuid::parse(*header.keyring_id));
  EXPECT_EQ(header.nonce->size(), 32u);
  EXPECT_EQ(header.wrapped_key.size(), 64u);

  auto stored = lookup(*header.keyring_id);
  ASSERT_TRUE(stored.ok()) << stored.describe();
  EXPECT_EQ(stored.out.size(), 32u) << "the keyring holds a 32-byte secret, not the data key itself";

  VaultState reread = read();
  EXPECT_EQ(json::to_json(reread.status()), R"({"state":"locked","passwordRequired":false})");
  auto inputs = reread.snapshot();
  ASSERT_TRUE(inputs);
  const SecretBuffer ignored("any password");
  auto unwrapped = unwrap_data_key(inputs->header, &ignored, inputs->keystore, inputs->data_dir);
  ASSERT_TRUE(unwrapped) << unwrapped.error().debug();
  EXPECT_TRUE(*unwrapped == *key);
}

TEST_F(KeyringVault, ADeletedOrReplacedEntryNoLongerOpensTheVault) {
  VaultState state = read();
  ASSERT_TRUE(state.create(nullptr));
  const VaultHeader header = *state.header();

  // Another program puts a different secret under the same entry.
  SecretBuffer other;
  other.resize(32);
  ASSERT_TRUE(keystore_.secret_store->store(*header.keyring_id, other));
  auto replaced = unwrap_data_key(header, nullptr, keystore_, dir());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            CoreError::keystore("The system keyring's Qorvane vault key no longer opens this vault (it was replaced by "
                                "another program or restored from a different computer)."));

  auto cleared = session_->secret_tool({"clear", "qorvane-vault", *header.keyring_id});
  ASSERT_TRUE(cleared.ok()) << cleared.describe();
  auto missing = unwrap_data_key(header, nullptr, keystore_, dir());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Keystore);
  EXPECT_EQ(
      missing.error().message(),
      "The system keyring no longer holds Qorvane's vault key (the item was deleted or the keyring was reset), so "
      "this vault cannot be opened. If you have a backup of your keyring, restore it and try again. Otherwise "
      "close Qorvane, move the data folder " +
          dir().string() +
          " aside, start Qorvane again and restore your hosts from a Qorvane backup (choose an app password this "
          "time if your keyring is often reset).");

  VaultHeader no_id = header;
  no_id.keyring_id.reset();
  auto without_id = unwrap_data_key(no_id, nullptr, keystore_, dir());
  ASSERT_FALSE(without_id);
  EXPECT_EQ(without_id.error(), CoreError::internal("vault header missing the keyring id"));
}

TEST_F(KeyringVault, ChangingTheModeMovesTheKeyInAndOutOfTheKeyring) {
  VaultState state = read();
  ASSERT_TRUE(state.create(nullptr));
  const std::string first_entry = *state.header()->keyring_id;

  const SecretBuffer password("correct horse");
  ASSERT_TRUE(state.rewrap(nullptr, &password));
  EXPECT_EQ(state.header()->mode, VaultMode::Password);
  EXPECT_FALSE(state.header()->keyring_id);
  EXPECT_FALSE(lookup(first_entry).ok()) << "the old keyring entry is removed";

  ASSERT_TRUE(state.rewrap(&password, nullptr));
  EXPECT_EQ(state.header()->mode, VaultMode::SecretService);
  ASSERT_TRUE(state.header()->keyring_id);
  EXPECT_NE(*state.header()->keyring_id, first_entry);
  EXPECT_TRUE(lookup(*state.header()->keyring_id).ok());
  EXPECT_TRUE(unwrap_data_key(*state.header(), nullptr, keystore_, dir()));
}

TEST_F(KeyringVault, AFailedSaveRemovesTheNewEntry) {
  const std::size_t before = vault_entries();
  VaultState state = read();
  fs::create_directories(vault_file_path(dir()) / "blocker");
  auto key = state.create(nullptr);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(vault_entries(), before);
}

}  // namespace
}  // namespace qor
