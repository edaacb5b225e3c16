// Windows Hello unlock with a backend that signs deterministically: the
// Linux build registers no backend, so the logic is exercised this way.

#include "qor/engine/hello_ops.hpp"

#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "qor/vault/vault_header.hpp"
#include "support/process.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kPassword = "quick password";

class Hello : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    unlock_quick_vault(kPassword);
    backend_ = std::make_shared<TestHelloBackend>();
  }
  void register_backend() { core().set_hello_backend(backend_); }
  std::string status() { return json::to_json(await(hello_status(core()))); }
  Core::Result<HelloStatus> enable(std::string_view password = kPassword) {
    return await(hello_enable(core(), SecretBuffer(password)));
  }
  Core::Result<HelloStatus> disable(std::string_view password = kPassword) {
    return await(hello_disable(core(), SecretBuffer(password)));
  }
  Core::Result<VaultStatus> unlock() { return await(hello_unlock(core())); }
  std::optional<HelloWrap> wrap_in_file() { return (*read_vault_header_file(dir_))->hello; }

  std::shared_ptr<TestHelloBackend> backend_;
};

TEST_F(Hello, WithoutABackendHelloIsUnsupported) {
  EXPECT_EQ(status(), R"({"supported":false,"available":false,"enabled":false,"passwordSet":true,"keyLost":false})");
  const CoreError windows_only =
      CoreError::hello_unavailable("Windows Hello unlock is only available in the Windows app.");
  EXPECT_EQ(enable().error(), windows_only);
  EXPECT_EQ(unlock().error(), windows_only);
  EXPECT_EQ(windows_only.code(), ErrorCode::HelloUnavailable);
  EXPECT_TRUE(disable()) << "turning off needs no backend";
}

TEST_F(Hello, EnableIsRefusedWhileLockedOrForAWrongPassword) {
  register_backend();
  EXPECT_EQ(enable("wrong password").error(), CoreError::wrong_password());
  core().lock();
  EXPECT_EQ(enable().error(), CoreError::locked());
  EXPECT_EQ(backend_->create_calls, 0) << "no prompt was shown";
}

TEST_F(Hello, EnabledHelloUnlocksTheVault) {
  register_backend();
  auto enabled = enable();
  ASSERT_TRUE(enabled) << enabled.error().debug();
  EXPECT_EQ(json::to_json(*enabled),
            R"({"supported":true,"available":true,"enabled":true,"passwordSet":true,"keyLost":false})");
  const auto wrap = wrap_in_file();
  ASSERT_TRUE(wrap);
  EXPECT_TRUE(backend_->has_key(wrap->key_name));

  core().lock();
  EventLog log(core().events());
  auto unlocked = unlock();
  ASSERT_TRUE(unlocked) << unlocked.error().debug();
  EXPECT_EQ(json::to_json(*unlocked), R"({"state":"unlocked","passwordSet":true})");
  EXPECT_TRUE(core().store());
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged).size(), 1u);
  EXPECT_EQ(backend_->sign_calls, 1);

  // The app password keeps working beside it, and a new one keeps Hello on.
  const SecretBuffer current(kPassword);
  const SecretBuffer next("a new app password");
  ASSERT_TRUE(core().vault_set_password(&current, &next));
  core().lock();
  ASSERT_TRUE(unlock());
  EXPECT_TRUE(backend_->deleted.empty());
}

TEST_F(Hello, EnablingAgainReplacesTheKey) {
  register_backend();
  ASSERT_TRUE(enable());
  const std::string first = wrap_in_file()->key_name;
  ASSERT_TRUE(enable());
  const std::string second = wrap_in_file()->key_name;
  EXPECT_NE(first, second);
  EXPECT_EQ(backend_->deleted, std::vector<std::string>{first});
  EXPECT_TRUE(backend_->has_key(second));
}

TEST_F(Hello, ALostKeyTurnsHelloOff) {
  // The key is gone, or Windows Hello was reset and the name signs differently.
  for (bool removed : {true, false}) {
    register_backend();
    ASSERT_TRUE(enable());
    const std::string name = wrap_in_file()->key_name;
    if (removed) {
      backend_->remove_key(name);
    } else {
      backend_->reset_key(name);
    }
    core().lock();
    auto unlocked = unlock();
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error(), CoreError::hello_key_lost());
    EXPECT_FALSE(wrap_in_file()) << "the wrap is removed from the file";
    EXPECT_EQ(status(), R"({"supported":true,"available":true,"enabled":false,"passwordSet":true,"keyLost":true})");
    EXPECT_EQ(backend_->deleted.back(), name);
    EXPECT_FALSE(core().vault_status().is_unlocked());

    const SecretBuffer password(kPassword);
    ASSERT_TRUE(core().vault_unlock(&password)) << "the app password still unlocks";
    ASSERT_TRUE(enable());
    EXPECT_NE(status().find(R"("keyLost":false)"), std::string::npos) << "a new enable clears the lost mark";
    ASSERT_TRUE(disable());
  }
}

TEST_F(Hello, OnlyOneHelloOperationWaitsAtATime) {
  register_backend();
  ASSERT_TRUE(enable());
  core().lock();
  backend_->close_gate();
  auto first = runtime().spawn(hello_unlock(core()), asio::use_future);
  ASSERT_TRUE(test::wait_until([&] { return backend_->sign_calls == 1; }, 60s));
  EXPECT_EQ(unlock().error(), CoreError::invalid_input("Windows Hello is already waiting for you."));
  EXPECT_EQ(enable().error().kind(), CoreError::Kind::Locked);
  backend_->open_gate();
  auto unlocked = first.get();
  ASSERT_TRUE(unlocked) << unlocked.error().debug();
  EXPECT_TRUE(unlocked->is_unlocked());
  EXPECT_TRUE(enable()) << "the guard was given back";
}

TEST_F(Hello, AFailedEnableLeavesNoKeyBehind) {
  register_backend();
  using K = HelloError::Kind;
  struct Case {
    std::optional<HelloError> create_error;
    bool supported;
    CoreError error;
    bool key_deleted;
  };
  const Case cases[] = {
      {std::nullopt, false,
       CoreError::hello_unavailable("Windows Hello is not set up on this PC. Set up a PIN, fingerprint or face in "
                                    "Windows Settings > Accounts > Sign-in options, then try again."),
       false},
      {HelloError{K::NotSetUp, {}}, true, hello_to_core_error({K::NotSetUp, {}}), false},
      {HelloError{K::Cancelled, {}}, true, CoreError::cancelled(), true},
      {HelloError{K::NotDeterministic, {}}, true,
       CoreError::hello_unavailable(
           "This PC's Windows Hello key does not sign the same way twice, so it cannot protect "
           "the vault key. Use your app password."),
       true},
      {HelloError{K::KeyNotFound, {}}, true,
       CoreError::hello_unavailable("Windows Hello failed: the new key was not found"), true},
  };
  for (const Case& c : cases) {
    backend_->create_error = c.create_error;
    backend_->supported = c.supported;
    backend_->deleted.clear();
    auto enabled = enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), c.error);
    EXPECT_EQ(backend_->deleted.size(), c.key_deleted ? 1u : 0u) << c.error.message();
    EXPECT_FALSE(wrap_in_file());
  }
  EXPECT_EQ(backend_->create_calls, 4) << "not set up: refused before any key is made";
}

TEST_F(Hello, DisableRemovesTheWrapAndTheKey) {
  register_backend();
  ASSERT_TRUE(enable());
  const std::string name = wrap_in_file()->key_name;
  EXPECT_EQ(disable("wrong password").error(), CoreError::wrong_password());
  EXPECT_TRUE(wrap_in_file());

  auto disabled = disable();
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->enabled);
  EXPECT_FALSE(wrap_in_file());
  EXPECT_EQ(backend_->deleted, std::vector<std::string>{name});

  // Off already: still checks the password, writes nothing, succeeds.
  const auto before = test::read_file(vault_file_path(dir_));
  ASSERT_TRUE(disable());
  EXPECT_EQ(test::read_file(vault_file_path(dir_)), before);
  EXPECT_EQ(backend_->deleted.size(), 1u);

  core().lock();
  EXPECT_EQ(disable().error(), CoreError::locked());
}

TEST_F(Hello, AKeyThatCannotBeDeletedOnlyLeavesAWarning) {
  register_backend();
  ASSERT_TRUE(enable());
  backend_->delete_error = HelloError::other("the device refused");
  auto disabled = disable();
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->enabled);
}

}  // namespace
}  // namespace qor::engine_test
