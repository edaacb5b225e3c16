// The engine with the desktop's Secret Service: gnome-keyring in a private
// D-Bus session.

#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "qor/engine/hello_ops.hpp"
#include "qor/engine/vault_ops.hpp"
#include "qor/vault/vault_header.hpp"
#include "support/keyring.hpp"

namespace qor::engine_test {
namespace {

class KeyringEngine : public EngineTest {
 protected:
  void SetUp() override {
    auto session = test::KeyringSession::shared();
    ASSERT_TRUE(session) << session.error();
    session_ = *session;
    EngineTest::SetUp();
  }
  Keystore keyring() { return Keystore{KeystoreKind::SecretService, make_secret_service_store()}; }

  test::KeyringSession* session_ = nullptr;
};

TEST_F(KeyringEngine, AVaultWithoutPasswordUnlocksFromTheKeyring) {
  start(keyring());
  EXPECT_EQ(json::to_json(await(vault_keystore(core()))), R"({"kind":"secretService","available":true,"reason":null})");
  auto created = core().vault_initialize(nullptr);
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_EQ(json::to_json(*created), R"({"state":"unlocked","passwordSet":false})");
  EXPECT_EQ(json::to_json(core().lock()), R"({"state":"locked","passwordRequired":false})");

  start(keyring());  // a new process
  const SecretBuffer ignored("whatever is typed");
  auto unlocked = core().vault_unlock(&ignored);
  ASSERT_TRUE(unlocked) << unlocked.error().debug();
  EXPECT_EQ(json::to_json(*unlocked), R"({"state":"unlocked","passwordSet":false})");
  EXPECT_TRUE(core().store());
}

TEST_F(KeyringEngine, ADeletedKeyringEntryKeepsTheVaultLockedAndSaysWhatToDo) {
  start(keyring());
  ASSERT_TRUE(core().vault_initialize(nullptr));
  core().lock();
  const auto header = read_vault_header_file(dir_);
  ASSERT_TRUE(header && *header);
  auto cleared = session_->secret_tool({"clear", "qorvane-vault", *(*header)->keyring_id});
  ASSERT_TRUE(cleared.ok()) << cleared.describe();

  auto unlocked = core().vault_unlock(nullptr);
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(ApiError::from_core(unlocked.error()).code, ErrorCode::Keystore);
  EXPECT_NE(unlocked.error().message().find("move the data folder " + dir_.string() + " aside"), std::string::npos)
      << unlocked.error().message();
  EXPECT_EQ(json::to_json(core().vault_status()), R"({"state":"locked","passwordRequired":false})");
  EXPECT_FALSE(core().store());
}

TEST_F(KeyringEngine, TurningTheAppPasswordOffMovesTheKeyToTheKeyringAndEndsHello) {
  unlock_quick_vault("quick password", {}, keyring());
  auto backend = std::make_shared<TestHelloBackend>();
  core().set_hello_backend(backend);
  ASSERT_TRUE(await(hello_enable(core(), SecretBuffer("quick password"))));
  const std::string key_name = (*read_vault_header_file(dir_))->hello->key_name;

  const SecretBuffer current("quick password");
  auto changed = core().vault_set_password(&current, nullptr);
  ASSERT_TRUE(changed) << changed.error().debug();
  EXPECT_EQ(json::to_json(*changed), R"({"state":"unlocked","passwordSet":false})");
  EXPECT_EQ(backend->deleted, std::vector<std::string>{key_name}) << "the Hello key went before the reply";
  const auto header = *read_vault_header_file(dir_);
  EXPECT_EQ(header->mode, VaultMode::SecretService);
  EXPECT_FALSE(header->hello);
  EXPECT_EQ(json::to_json(await(hello_status(core()))),
            R"({"supported":true,"available":true,"enabled":false,"passwordSet":false,"keyLost":false})");

  core().lock();
  EXPECT_TRUE(core().vault_unlock(nullptr));
}

}  // namespace
}  // namespace qor::engine_test
