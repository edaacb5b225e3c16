#include "support/engine_fixture.hpp"

#include <chrono>

#include "qor/base/base64.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/vault/key_protection.hpp"
#include "support/process.hpp"

namespace qor::engine_test {

StandIns wake_watchers(std::function<void()> wake_metrics, std::function<void()> wake_sync) {
  using Kind = InventoryNotice::Kind;
  auto metrics = std::make_shared<StepModule>();
  metrics->unlocked = [wake_metrics](const std::shared_ptr<Store>&) { wake_metrics(); };
  metrics->notified = [wake_metrics](const InventoryNotice& notice) {
    if (notice.kind != Kind::HostDeleted) wake_metrics();
  };
  auto sync = std::make_shared<StepModule>();
  sync->unlocked = [wake_sync](const std::shared_ptr<Store>&) { wake_sync(); };
  sync->notified = [wake_sync](const InventoryNotice& notice) {
    if (notice.kind != Kind::HostChanged) wake_sync();
  };
  StandIns stand_ins;
  stand_ins.trailing.push_back(std::move(metrics));
  stand_ins.trailing.push_back(std::move(sync));
  return stand_ins;
}

std::vector<std::string> EventLog::drain_json() {
  std::vector<std::string> texts;
  for (const Event& event : drain()) texts.push_back(event_json(event));
  return texts;
}

std::vector<std::string> EventLog::drain_json(EventKind kind) {
  std::vector<std::string> texts;
  for (const Event& event : drain()) {
    if (event.kind() == kind) texts.push_back(event_json(event));
  }
  return texts;
}

void EngineTest::SetUp() {
  auto temp = test::TempDir::create("qor-engine");
  ASSERT_TRUE(temp) << temp.error();
  temp_.emplace(std::move(*temp));
  dir_ = temp_->path();
}

void EngineTest::TearDown() {
  if (tasks_) {
    tasks_->cancel_all();
    runtime()
        .spawn([](TaskSet& tasks) -> asio::awaitable<void> { co_await tasks.join(); }(*tasks_), asio::use_future)
        .get();
    tasks_.reset();
  }
  core_.reset();
  // A finished blocking job lets go of its hold on the runtime on the pool's
  // thread, after its completion may already have run: the pool must be
  // done before the runtime goes.
  pool_->join();
  runtime_.reset();
}

Runtime& EngineTest::runtime() {
  if (!runtime_) {
    runtime_ = std::make_unique<Runtime>(2);
    runtime_->start();
  }
  return *runtime_;
}

void EngineTest::end_sessions() {
  if (!core_) return;
  runtime().spawn(stop_sessions(*core_, std::chrono::seconds(20)), asio::use_future).get();
  EXPECT_TRUE(core_->sessions().list().empty());
  // Every countdown still pending runs out, and one a woken task starts on
  // its way out too, until no task sleeps on the manual clock.
  EXPECT_TRUE(test::wait_until(
      [&] {
        if (clock_->sleeper_count() == 0) return true;
        clock_->advance(std::chrono::hours(1));
        return false;
      },
      std::chrono::seconds(20)))
      << clock_->sleeper_count() << " tasks still sleep on the clock";
}

void EngineTest::spawn_background(asio::awaitable<void> task) {
  if (!tasks_) tasks_ = std::make_unique<TaskSet>(runtime().executor());
  tasks_->spawn(std::move(task));
}

Core& EngineTest::start(std::optional<Keystore> keystore, StandIns stand_ins) {
  CoreConfig config;
  config.data_dir = dir_;
  config.clock = clock_;
  config.blocking_pool = pool_;
  config.executor = runtime().executor();
  config.keystore = std::move(keystore);
  config.leading_modules = std::move(stand_ins.leading);
  config.trailing_modules = std::move(stand_ins.trailing);
  auto core = Core::start(std::move(config));
  EXPECT_TRUE(core) << (core ? "" : core.error().debug());
  core_.emplace(std::move(*core));
  return *core_;
}

void EngineTest::create_password_vault(std::string_view password) {
  if (!core_) start();
  SecretBuffer pw(password);
  auto status = core_->vault_initialize(&pw);
  ASSERT_TRUE(status) << status.error().debug();
  ASSERT_TRUE(status->is_unlocked());
}

void EngineTest::unlock_quick_vault(std::string_view password, StandIns stand_ins,
                                    std::optional<Keystore> keystore) {
  const SecretBuffer pw(password);
  KdfParams params{64, 1, 1, "cXVpY2sgdmF1bHQgc2FsdA=="};
  auto kek = derive_password_kek(pw, params);
  ASSERT_TRUE(kek);
  SecretBuffer key;
  key.resize(kVaultKeyBytes);
  randombytes_buf(key.data(), key.size());
  auto wrapped = aead_wrap_key(*kek, key, vault_labels::kPassword);
  ASSERT_TRUE(wrapped);
  VaultHeader header;
  header.mode = VaultMode::Password;
  header.wrapped_key = wrapped->wrapped_key;
  header.nonce = wrapped->nonce;
  header.kdf = params;
  ASSERT_TRUE(save_vault_header(dir_, header));
  quick_key_ = std::move(key);
  start(std::move(keystore), std::move(stand_ins));
  auto status = core_->vault_unlock(&pw);
  ASSERT_TRUE(status) << status.error().debug();
}

sql::Connection EngineTest::raw_database() {
  auto db = Store::open_connection(dir_ / "qorvane.db", DataKey(quick_key_.data(), kDataKeyBytes));
  EXPECT_TRUE(db) << (db ? "" : db.error().debug());
  return std::move(*db);
}

void EngineTest::set_settings(const std::function<void(AppSettings&)>& change) {
  auto store = core_->store();
  ASSERT_TRUE(store);
  auto settings = load_app_settings(**store);
  ASSERT_TRUE(settings);
  change(*settings);
  // As a settings request saves them: the engine's copy in memory follows.
  ASSERT_TRUE(save_app_settings(**store, *settings, &core_->settings()));
}

}  // namespace qor::engine_test
