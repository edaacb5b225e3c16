// The vault methods through the request path: what each replies, what it
// announces, and what a failure leaves as it was.

#include <gtest/gtest.h>

#include "qor/json/codec.hpp"
#include "qor/vault/vault_header.hpp"
#include "support/api_fixture.hpp"
#include "support/keyring.hpp"

namespace qor::engine_test {
namespace {

constexpr std::string_view kQuickPassword = "quick password";
constexpr std::string_view kLengthRule = "the app password must be at least 8 characters";

class VaultMethods : public ApiTest {
 protected:
  std::string reply(std::string_view command, std::string_view kind) { return json::to_json(ok(command, kind)); }
  std::string status() { return reply(R"({"cmd":"vaultStatus"})", "vaultStatus"); }
  std::string vault_file() { return test::read_file(vault_file_path(dir_)).value_or(""); }
  Keystore keyring() {
    auto session = test::KeyringSession::shared();
    EXPECT_TRUE(session) << (session ? "" : session.error());
    return Keystore{KeystoreKind::SecretService, make_secret_service_store()};
  }
};

TEST_F(VaultMethods, InitializeCountsCharactersAndChecksTheLengthBeforeTheVault) {
  start();
  EventLog log(core().events());
  EXPECT_EQ(error(R"({"cmd":"vaultInitialize","password":"1234567"})"),
            (ApiError{ErrorCode::InvalidInput, std::string(kLengthRule)}));
  EXPECT_EQ(status(), R"({"state":"uninitialized"})");
  EXPECT_TRUE(log.drain().empty());

  // Eight letters of two bytes each: sixteen bytes, eight characters.
  EXPECT_EQ(reply(R"({"cmd":"vaultInitialize","password":"ääääääää"})", "vaultStatus"),
            R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged),
            std::vector<std::string>{R"({"event":"vaultChanged","data":{"state":"unlocked","passwordSet":true}})"});
  EXPECT_TRUE(core().store());

  struct Case {
    std::string_view password;
    std::string_view message;
  };
  for (const Case& c : {Case{"1234567", kLengthRule}, Case{"long enough", "the vault already exists"}}) {
    const std::string command = R"({"cmd":"vaultInitialize","password":")" + std::string(c.password) + R"("})";
    EXPECT_EQ(error(command), (ApiError{ErrorCode::InvalidInput, std::string(c.message)})) << c.password;
  }
  EXPECT_TRUE(log.drain().empty()) << "a failed method announces nothing";
}

TEST_F(VaultMethods, AVaultWithoutPasswordIsKeptByTheKeyring) {
  start(keyring());
  EXPECT_EQ(reply(R"({"cmd":"vaultKeystore"})", "keystore"),
            R"({"kind":"secretService","available":true,"reason":null})");
  EXPECT_EQ(reply(R"({"cmd":"vaultInitialize","password":null})", "vaultStatus"),
            R"({"state":"unlocked","passwordSet":false})");
  EXPECT_EQ(status(), R"({"state":"unlocked","passwordSet":false})");
  EXPECT_EQ(reply(R"({"cmd":"vaultLock"})", "vaultStatus"), R"({"state":"locked","passwordRequired":false})");
  EXPECT_EQ(reply(R"({"cmd":"vaultUnlock"})", "vaultStatus"), R"({"state":"unlocked","passwordSet":false})");
}

TEST_F(VaultMethods, WithoutAKeyringTheKeystoreSaysWhy) {
  start();
  EXPECT_EQ(reply(R"({"cmd":"vaultKeystore"})", "keystore"),
            R"({"kind":"none","available":false,"reason":"This platform has no system keyring Qorvane can use."})");
}

TEST_F(VaultMethods, UnlockAnnouncesOnlyASuccess) {
  start();
  EventLog before_creation(core().events());
  EXPECT_EQ(error(R"({"cmd":"vaultUnlock","password":"anything at all"})"),
            (ApiError{ErrorCode::InvalidInput, "the vault has not been created"}));
  EXPECT_TRUE(before_creation.drain().empty());

  unlock_quick_vault(kQuickPassword);
  core().lock();
  EventLog log(core().events());
  const ApiError wrong{ErrorCode::WrongPassword, "wrong password"};
  EXPECT_EQ(error(R"({"cmd":"vaultUnlock","password":"not the password"})"), wrong);
  EXPECT_EQ(error(R"({"cmd":"vaultUnlock","password":null})"), wrong) << "the vault needs a password";
  EXPECT_EQ(status(), R"({"state":"locked","passwordRequired":true})");
  EXPECT_TRUE(log.drain().empty());

  EXPECT_EQ(reply(R"({"cmd":"vaultUnlock","password":"quick password"})", "vaultStatus"),
            R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged),
            std::vector<std::string>{R"({"event":"vaultChanged","data":{"state":"unlocked","passwordSet":true}})"});
  ok(R"({"cmd":"getSettings"})", "settings");
}

TEST_F(VaultMethods, LockAnnouncesTheLockedStateEachTime) {
  unlock_quick_vault(kQuickPassword);
  EventLog log(core().events());
  const std::string locked = R"({"state":"locked","passwordRequired":true})";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(reply(R"({"cmd":"vaultLock"})", "vaultStatus"), locked) << round;
    EXPECT_EQ(log.drain_json(EventKind::VaultChanged),
              std::vector<std::string>{R"({"event":"vaultChanged","data":)" + locked + "}"})
        << "also on a vault that was locked already";
  }
  EXPECT_EQ(error(R"({"cmd":"getSettings"})"), (ApiError{ErrorCode::Locked, "the vault is locked"}));
}

TEST_F(VaultMethods, SetPasswordNeedsAnUnlockedVaultAndTheCurrentPassword) {
  unlock_quick_vault(kQuickPassword);
  const std::string file_before = vault_file();
  EventLog log(core().events());

  core().lock();
  log.drain();
  EXPECT_EQ(error(R"({"cmd":"vaultSetPassword","current":"quick password","new":"a new password"})"),
            (ApiError{ErrorCode::Locked, "the vault is locked"}));

  const SecretBuffer password(kQuickPassword);
  ASSERT_TRUE(core().vault_unlock(&password));
  log.drain();
  EXPECT_EQ(error(R"({"cmd":"vaultSetPassword","current":"not the password","new":"a new password"})"),
            (ApiError{ErrorCode::WrongPassword, "wrong password"}));
  EXPECT_EQ(error(R"({"cmd":"vaultSetPassword","current":"quick password","new":"1234567"})"),
            (ApiError{ErrorCode::InvalidInput, std::string(kLengthRule)}));
  EXPECT_EQ(vault_file(), file_before) << "a refused change leaves the vault file alone";
  EXPECT_TRUE(log.drain().empty());

  EXPECT_EQ(reply(R"({"cmd":"vaultSetPassword","current":"quick password","new":"a new password"})", "vaultStatus"),
            R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged).size(), 1u);
  core().lock();
  EXPECT_EQ(error(R"({"cmd":"vaultUnlock","password":"quick password"})").code, ErrorCode::WrongPassword);
  ok(R"({"cmd":"vaultUnlock","password":"a new password"})", "vaultStatus");
}

TEST_F(VaultMethods, RemovingThePasswordHandsTheKeyToTheKeyringAndDropsTheHelloKey) {
  unlock_quick_vault(kQuickPassword, {}, keyring());
  auto backend = std::make_shared<TestHelloBackend>();
  core().set_hello_backend(backend);
  ok(R"({"cmd":"vaultHelloEnable","password":"quick password"})", "helloStatus");
  const std::string hello_key = (*read_vault_header_file(dir_))->hello->key_name;
  EventLog log(core().events());

  EXPECT_EQ(reply(R"({"cmd":"vaultSetPassword","current":"quick password","new":null})", "vaultStatus"),
            R"({"state":"unlocked","passwordSet":false})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged),
            std::vector<std::string>{R"({"event":"vaultChanged","data":{"state":"unlocked","passwordSet":false}})"});
  EXPECT_EQ(backend->deleted, std::vector<std::string>{hello_key});
  const auto header = *read_vault_header_file(dir_);
  EXPECT_EQ(header->mode, VaultMode::SecretService);
  EXPECT_FALSE(header->hello);
  EXPECT_EQ(reply(R"({"cmd":"vaultHelloStatus"})", "helloStatus"),
            R"({"supported":true,"available":true,"enabled":false,"passwordSet":false,"keyLost":false})");
}

// What this platform's build answers: no Hello backend is registered.
TEST_F(VaultMethods, HelloWithoutABackendIsUnsupported) {
  unlock_quick_vault(kQuickPassword);
  EventLog log(core().events());
  EXPECT_EQ(reply(R"({"cmd":"vaultHelloStatus"})", "helloStatus"),
            R"({"supported":false,"available":false,"enabled":false,"passwordSet":true,"keyLost":false})");
  const ApiError unavailable{ErrorCode::HelloUnavailable, "Windows Hello unlock is only available in the Windows app."};
  EXPECT_EQ(error(R"({"cmd":"vaultHelloEnable","password":"quick password"})"), unavailable);
  core().lock();
  EXPECT_EQ(error(R"({"cmd":"vaultHelloUnlock"})"), unavailable);
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged).size(), 1u) << "only the lock announced anything";
}

TEST_F(VaultMethods, HelloUnlockAnswersWithTheVaultStateAndOnlyItAnnounces) {
  unlock_quick_vault(kQuickPassword);
  auto backend = std::make_shared<TestHelloBackend>();
  core().set_hello_backend(backend);
  EventLog log(core().events());

  EXPECT_EQ(error(R"({"cmd":"vaultHelloEnable","password":"not the password"})"),
            (ApiError{ErrorCode::WrongPassword, "wrong password"}));
  EXPECT_EQ(reply(R"({"cmd":"vaultHelloEnable","password":"quick password"})", "helloStatus"),
            R"({"supported":true,"available":true,"enabled":true,"passwordSet":true,"keyLost":false})");
  EXPECT_TRUE(log.drain().empty()) << "turning Hello on announces nothing";

  core().lock();
  log.drain();
  EXPECT_EQ(reply(R"({"cmd":"vaultHelloUnlock"})", "vaultStatus"), R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged).size(), 1u);

  EXPECT_EQ(reply(R"({"cmd":"vaultHelloDisable","password":"quick password"})", "helloStatus"),
            R"({"supported":true,"available":true,"enabled":false,"passwordSet":true,"keyLost":false})");
  EXPECT_TRUE(log.drain().empty()) << "turning Hello off announces nothing";
}

}  // namespace
}  // namespace qor::engine_test
