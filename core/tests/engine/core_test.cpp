// The engine's vault life cycle against real files and a real SQLCipher store.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/engine_fixture.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/engine/vault_ops.hpp"
#include "qor/module/module_context.hpp"
#include "qor/sftp/sftp_sides.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/store/profile_rows.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/vault/vault_header.hpp"
#include "runtime/test_support.hpp"
#include "support/process.hpp"

namespace qor::engine_test {
namespace {

namespace fs = std::filesystem;

std::string json_of(const VaultStatus& status) { return json::to_json(status); }

class CoreVault : public EngineTest {};

TEST_F(CoreVault, StartsWithoutAVaultAndWithoutAStore) {
  start();
  EXPECT_EQ(json_of(core().vault_status()), R"({"state":"uninitialized"})");
  auto store = core().store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), CoreError::locked());
  EXPECT_EQ(store.error().message(), "the vault is locked");
  EXPECT_FALSE(fs::exists(database_path(dir_))) << "no database is opened at start";

  auto unlock = core().vault_unlock(nullptr);
  ASSERT_FALSE(unlock);
  EXPECT_EQ(unlock.error(), CoreError::invalid_input("the vault has not been created"));
  EXPECT_EQ(json_of(core().lock()), R"({"state":"uninitialized"})");
}

TEST_F(CoreVault, ADamagedVaultFileStopsStartUp) {
  ASSERT_TRUE(test::write_file(vault_file_path(dir_), "{\"version\":1,"));
  CoreConfig config;
  config.data_dir = dir_;
  config.keystore = Keystore{};
  auto core = Core::start(std::move(config));
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind(), CoreError::Kind::Internal);
  EXPECT_EQ(core.error().message().rfind("serialisation: ", 0), 0u) << core.error().message();
}

// Interfaces of no subsystem: one no module offers, one a test module offers.
struct Unoffered {};
struct AlsoUnoffered {};
struct Offered {
  int value = 7;
};

// Names what it uses while it is built, as every module does.
class NeedingModule final : public Module {
 public:
  explicit NeedingModule(std::shared_ptr<ModuleContext> context)
      : Module(context), offered(context->need<Offered>()), sides(context->need<SftpSides>()) {}
  Needed<Offered> offered;
  Needed<SftpSides> sides;
};

class OfferingModule final : public Module {
 public:
  explicit OfferingModule(std::shared_ptr<ModuleContext> context) : Module(context) {
    this->context().provide(std::make_shared<Offered>());
  }
};

// The last one built, for the test to look at.
std::weak_ptr<NeedingModule> last_needing;

std::shared_ptr<Module> make_needing(std::shared_ptr<ModuleContext> context) {
  auto module = std::make_shared<NeedingModule>(std::move(context));
  last_needing = module;
  return module;
}
std::shared_ptr<Module> make_offering(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<OfferingModule>(std::move(context));
}
std::shared_ptr<Module> make_needing_unoffered(std::shared_ptr<ModuleContext> context) {
  context->need<Unoffered>();
  context->need<AlsoUnoffered>();
  return make_needing(std::move(context));
}

TEST_F(CoreVault, AServiceNoModuleOffersStopsStartUpNamingIt) {
  CoreConfig config;
  config.data_dir = dir_;
  config.keystore = Keystore{};
  config.built_modules = {&make_needing_unoffered, &make_offering};
  auto core = Core::start(std::move(config));
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind(), CoreError::Kind::Internal);
  const std::string module = "qor::engine_test::(anonymous namespace)::NeedingModule";
  EXPECT_EQ(core.error().message(),
            "the engine cannot start: " + module +
                " needs qor::engine_test::(anonymous namespace)::AlsoUnoffered, which no module offers; " + module +
                " needs qor::engine_test::(anonymous namespace)::Unoffered, which no module offers");
}

TEST_F(CoreVault, AServiceOfAModuleBuiltLaterIsFoundAtStartUp) {
  CoreConfig config;
  config.data_dir = dir_;
  config.keystore = Keystore{};
  // The needing module comes first, the offering one after it, as the SFTP
  // module comes after the transfers and edits that use its sides.
  config.built_modules = {&make_needing, &make_offering};
  auto core = Core::start(std::move(config));
  ASSERT_TRUE(core) << core.error().debug();
  auto needing = last_needing.lock();
  ASSERT_NE(needing, nullptr);
  EXPECT_EQ(needing->offered->value, 7);
  EXPECT_NE(needing->sides.handle(), nullptr);
}

TEST_F(CoreVault, CreateOpensTheStoreAndAnnouncesIt) {
  start();
  EventLog log(core().events());
  const SecretBuffer too_short("seven77");
  auto refused = core().vault_initialize(&too_short);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid_input("the app password must be at least 8 characters"));
  EXPECT_FALSE(fs::exists(vault_file_path(dir_)));

  const SecretBuffer password("correct horse");
  auto status = core().vault_initialize(&password);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(json_of(*status), R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged),
            std::vector<std::string>{R"({"event":"vaultChanged","data":{"state":"unlocked","passwordSet":true}})"});
  auto store = core().store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(list_profiles(**store)) << "the store works";
  EXPECT_TRUE(fs::exists(database_path(dir_)));

  auto again = core().vault_initialize(&password);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::invalid_input("the vault already exists"));
}

TEST_F(CoreVault, LockClosesTheStoreWipesTheKeyAndDropsPrompts) {
  create_password_vault();
  EventLog log(core().events());
  auto held = core().store();
  ASSERT_TRUE(held);

  // Two questions wait for the user when the vault locks.
  std::vector<std::future<tl::expected<PromptResponse, CoreError>>> askers;
  for (int i = 0; i < 2; ++i) {
    askers.push_back(runtime().spawn(
        core().prompts()->ask(std::nullopt, std::nullopt, PromptKind{PasswordPrompt{"root", "h"}}), asio::use_future));
  }
  ASSERT_TRUE(test::wait_until([&] { return core().prompts()->list().size() == 2; }, std::chrono::seconds(60)));

  const VaultStatus status = core().lock();
  EXPECT_EQ(json_of(status), R"({"state":"locked","passwordRequired":true})");
  EXPECT_EQ(core().store().error(), CoreError::locked());
  EXPECT_FALSE(core().holds_data_key());
  for (auto& asker : askers) EXPECT_EQ(asker.get().error(), CoreError::cancelled());
  EXPECT_TRUE(core().prompts()->list().empty());

  std::vector<std::string> kinds;
  for (const Event& event : log.drain()) kinds.emplace_back(event.name());
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"prompt", "prompt", "promptCancelled", "promptCancelled", "vaultChanged"}));

  // A store taken before the lock finishes its work; it closes when dropped.
  EXPECT_TRUE(list_profiles(**held));
  held->reset();

  // Locking again changes nothing but says so again.
  EXPECT_EQ(json_of(core().lock()), R"({"state":"locked","passwordRequired":true})");
  EXPECT_EQ(log.drain_json(),
            std::vector<std::string>{R"({"event":"vaultChanged","data":{"state":"locked","passwordRequired":true}})"});
}

TEST_F(CoreVault, UnlockNeedsTheRightPassword) {
  create_password_vault("correct horse");
  core().lock();
  start();  // a new process: the vault is read from the file
  EXPECT_EQ(json_of(core().vault_status()), R"({"state":"locked","passwordRequired":true})");

  const SecretBuffer wrong("correct h0rse");
  auto refused = core().vault_unlock(&wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::wrong_password());
  EXPECT_EQ(ApiError::from_core(refused.error()).code, ErrorCode::WrongPassword);
  EXPECT_EQ(json_of(core().vault_status()), R"({"state":"locked","passwordRequired":true})");
  EXPECT_FALSE(core().store());
  EXPECT_EQ(core().vault_unlock(nullptr).error(), CoreError::wrong_password());

  EventLog log(core().events());
  const SecretBuffer right("correct horse");
  auto status = core().vault_unlock(&right);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(json_of(*status), R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged).size(), 1u);
  EXPECT_TRUE(core().store());
}

TEST_F(CoreVault, ARepeatedUnlockIsHarmless) {
  create_password_vault("correct horse");
  auto first = core().store();
  ASSERT_TRUE(first);

  const SecretBuffer right("correct horse");
  auto again = core().vault_unlock(&right);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_unlocked());
  EXPECT_EQ(*core().store(), *first) << "the open store is kept, not reopened";

  const SecretBuffer wrong("not the password");
  auto refused = core().vault_unlock(&wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::wrong_password());
  EXPECT_TRUE(core().vault_status().is_unlocked()) << "a wrong password does not lock an open vault";
  EXPECT_EQ(*core().store(), *first);
}

TEST_F(CoreVault, AStoreThatDoesNotOpenLeavesTheVaultLocked) {
  create_password_vault("correct horse");
  core().lock();
  // The vault file of another vault beside this database: its key unwraps,
  // but does not open the database.
  auto other_dir = test::TempDir::create("qor-engine-other");
  ASSERT_TRUE(other_dir);
  {
    CoreConfig config;
    config.data_dir = other_dir->path();
    config.keystore = Keystore{};
    config.blocking_pool = pool_;
    auto other = Core::start(std::move(config));
    ASSERT_TRUE(other);
    const SecretBuffer password("correct horse");
    ASSERT_TRUE(other->vault_initialize(&password));
    other->lock();
  }
  fs::copy_file(vault_file_path(other_dir->path()), vault_file_path(dir_), fs::copy_options::overwrite_existing);
  start();

  EventLog log(core().events());
  const SecretBuffer password("correct horse");
  auto unlocked = core().vault_unlock(&password);
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error().kind(), CoreError::Kind::Internal);
  EXPECT_NE(unlocked.error().message().find("does not match this vault's key"), std::string::npos)
      << unlocked.error().message();
  EXPECT_EQ(json_of(core().vault_status()), R"({"state":"locked","passwordRequired":true})");
  EXPECT_EQ(core().store().error(), CoreError::locked());
  EXPECT_FALSE(core().holds_data_key()) << "the unwrapped key is cleared again";
  EXPECT_TRUE(log.drain_json(EventKind::VaultChanged).empty());
}

TEST_F(CoreVault, PasswordChangeNeedsAnOpenStoreAndTheCurrentPassword) {
  create_password_vault("correct horse");
  const SecretBuffer current("correct horse");
  const SecretBuffer next("battery staple");
  const SecretBuffer too_short("short");
  const SecretBuffer wrong("wrong horse!");

  EXPECT_EQ(core().vault_set_password(&wrong, &too_short).error(), CoreError::wrong_password());
  EXPECT_EQ(core().vault_set_password(&current, &too_short).error(),
            CoreError::invalid_input("the app password must be at least 8 characters"));

  EventLog log(core().events());
  auto changed = core().vault_set_password(&current, &next);
  ASSERT_TRUE(changed) << changed.error().debug();
  EXPECT_EQ(json_of(*changed), R"({"state":"unlocked","passwordSet":true})");
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged).size(), 1u);

  core().lock();
  EXPECT_EQ(core().vault_set_password(&next, &current).error(), CoreError::locked());
  EXPECT_EQ(core().vault_unlock(&current).error(), CoreError::wrong_password());
  EXPECT_TRUE(core().vault_unlock(&next));
}

TEST_F(CoreVault, TheAwaitableFormsRunOnTheBlockingPool) {
  start();
  auto created = await(vault_initialize(core(), SecretBuffer("correct horse")));
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_EQ(json_of(await(vault_lock(core()))), R"({"state":"locked","passwordRequired":true})");
  EXPECT_EQ(await(vault_unlock(core(), SecretBuffer("wrong horse!"))).error(), CoreError::wrong_password());
  EXPECT_TRUE(await(vault_unlock(core(), SecretBuffer("correct horse"))));
  EXPECT_TRUE(await(vault_set_password(core(), SecretBuffer("correct horse"), SecretBuffer("battery staple"))));
  EXPECT_EQ(json::to_json(await(vault_keystore(core()))),
            R"({"kind":"none","available":false,"reason":"This platform has no system keyring Qorvane can use."})");
}

// A lock that comes while an unlock is half-way (here: from another thread,
// while the unlock runs the other subsystems' steps) waits for the unlock to
// finish, and then leaves no store open and no key held.
TEST_F(CoreVault, ALockDuringAnUnlockWaitsForIt) {
  std::atomic<bool> armed{false};
  std::atomic<bool> lock_done{false};
  std::atomic<bool> lock_done_during_unlock{false};
  std::thread locker;
  auto wake_metrics = [&] {
    if (!armed.exchange(false)) return;
    locker = std::thread([&] {
      core().lock();
      lock_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock_done_during_unlock = lock_done.load();
  };
  unlock_quick_vault("quick password", wake_watchers(wake_metrics, [] {}));
  core().lock();

  armed = true;
  const SecretBuffer password("quick password");
  auto unlocked = core().vault_unlock(&password);
  ASSERT_TRUE(unlocked);
  EXPECT_FALSE(lock_done_during_unlock) << "the lock ran in the middle of the unlock";
  locker.join();
  EXPECT_TRUE(lock_done);
  EXPECT_EQ(json_of(core().vault_status()), R"({"state":"locked","passwordRequired":true})");
  EXPECT_FALSE(core().store());
  EXPECT_FALSE(core().holds_data_key()) << "the key is wiped";
}

TEST_F(CoreVault, UnlockAndLockRunTheOtherSubsystemsStepsInOrder) {
  std::vector<std::string> steps;
  std::mutex mutex;
  auto step = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      steps.push_back(name);
    };
  };
  auto store_step = [&](std::string name) {
    return [&, name](const std::shared_ptr<Store>& store) {
      EXPECT_NE(store, nullptr);
      std::lock_guard lock(mutex);
      steps.push_back(name);
    };
  };
  // An old session log, to see the sweep run first among the steps.
  const std::filesystem::path old_log = dir_ / "session-logs" / "web" / "2023-10-01_100000.log";
  std::filesystem::create_directories(old_log.parent_path());
  ASSERT_TRUE(test::write_file(old_log, "old\n"));
  std::filesystem::last_write_time(
      old_log, std::filesystem::file_time_type::clock::from_sys(clock_->system_now() - std::chrono::hours(31 * 24)));
  std::optional<bool> swept_before_the_steps;
  // Stand-ins for the subsystems at either end of the engine's order: runs
  // before the engine's own modules, schedulers after them.
  auto backups = std::make_shared<StepModule>();
  backups->unlocked = [step](const std::shared_ptr<Store>&) { step("due backup")(); };
  auto sync = std::make_shared<StepModule>();
  sync->unlocked = [step](const std::shared_ptr<Store>&) { step("wake sync")(); };
  sync->locked = step("stop sync");
  auto metrics = std::make_shared<StepModule>();
  metrics->unlocked = [step](const std::shared_ptr<Store>&) { step("wake metrics")(); };
  metrics->locked = step("stop metrics");
  auto sftp = std::make_shared<StepModule>();
  sftp->locking = step("close sftp");
  auto forwards = std::make_shared<StepModule>();
  forwards->locking = step("stop forwards");
  auto updates = std::make_shared<StepModule>();
  updates->unlocked = [step](const std::shared_ptr<Store>&) { step("reschedule updates")(); };
  auto fleet = std::make_shared<StepModule>();
  fleet->unlocked = [&](const std::shared_ptr<Store>& store) {
    swept_before_the_steps = !std::filesystem::exists(old_log);
    store_step("cancel interrupted runs")(store);
    store_step("prune runs")(store);
  };
  fleet->locking = step("cancel runs");
  StandIns stand_ins;
  stand_ins.leading = {fleet, updates};
  stand_ins.trailing = {forwards, sftp, metrics, sync, backups};
  start(Keystore{}, std::move(stand_ins));
  create_password_vault();
  EXPECT_EQ(steps, (std::vector<std::string>{"cancel interrupted runs", "prune runs", "reschedule updates",
                                             "wake metrics", "wake sync", "due backup"}));
  EXPECT_EQ(swept_before_the_steps, std::optional<bool>(true));

  // keepSessionsOnLock is on by default: open work survives a lock.
  steps.clear();
  core().lock();
  EXPECT_EQ(steps, (std::vector<std::string>{"stop metrics", "stop sync"}));

  const SecretBuffer password("correct horse");
  ASSERT_TRUE(core().vault_unlock(&password));
  set_settings([](AppSettings& s) { s.keep_sessions_on_lock = false; });
  steps.clear();
  core().lock();
  EXPECT_EQ(steps, (std::vector<std::string>{"cancel runs", "stop forwards", "close sftp",
                                             "stop metrics", "stop sync"}));

  // Locked already: nothing is open, so nothing is closed.
  steps.clear();
  core().lock();
  EXPECT_EQ(steps, (std::vector<std::string>{"stop metrics", "stop sync"}));
}

TEST_F(CoreVault, LockOnOsLockFollowsTheSettingWhileOpen) {
  create_password_vault();
  EXPECT_TRUE(core().lock_on_os_lock());
  set_settings([](AppSettings& s) { s.lock_on_os_lock = false; });
  EXPECT_FALSE(core().lock_on_os_lock());
  set_settings([](AppSettings& s) { s.lock_on_os_lock = true; });
  core().lock();
  EXPECT_FALSE(core().lock_on_os_lock()) << "false while the store is closed";
}

// The settings in memory come from the store at each unlock (not from the
// previous session in memory) and are the defaults while locked.
TEST_F(CoreVault, TheSettingsInMemoryFollowUnlockAndLock) {
  unlock_quick_vault();
  EXPECT_EQ(*core().settings().current(), AppSettings{}) << "a new store has the defaults";
  {
    // Stored behind the engine's back, as by an earlier run of the program.
    auto store = core().store();
    ASSERT_TRUE(store);
    AppSettings stored;
    stored.keepalive_seconds = 42;
    stored.keep_sessions_on_lock = false;
    ASSERT_TRUE(save_app_settings(**store, stored));
  }
  EXPECT_EQ(core().settings().current()->keepalive_seconds, 15u) << "memory only changes with a save through it";
  core().lock();
  EXPECT_EQ(*core().settings().current(), AppSettings{});
  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  EXPECT_EQ(core().settings().current()->keepalive_seconds, 42u);
  EXPECT_FALSE(core().settings().current()->keep_sessions_on_lock);
}

TEST_F(CoreVault, AWeakHandleFailsOnceTheEngineIsGone) {
  create_password_vault();
  WeakCore weak = core().weak();
  EXPECT_TRUE(weak.store());
  core_.reset();
  auto store = weak.store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), CoreError::internal("core stopped"));
  EXPECT_FALSE(weak.upgrade());
}

}  // namespace
}  // namespace qor::engine_test
