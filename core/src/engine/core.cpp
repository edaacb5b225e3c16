// Engine start-up, the store slot, and the vault's unlock and lock sequences.

#include "qor/engine/core.hpp"

#include <utility>

#include "core_state.hpp"
#include "engine_context.hpp"
#include "module_list.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/freed_memory_wipe.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/memory_release.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/terminal_service.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/vault/hello_unlock.hpp"

namespace qor {
namespace {

constexpr Logger kEngineCoreLog{"qor::engine"};

Keystore default_keystore() { return Keystore{KeystoreKind::SecretService, make_secret_service_store()}; }

// The status the interface may rely on: a held key without an open store (a
// moment inside an unlock or a lock) still reads as locked.
VaultStatus effective_status(const CoreState& state) {
  const bool open = engine_detail::store_is_open(state);
  const VaultStatus status = state.vault->with([](const VaultState& vault) { return vault.status(); });
  if (const auto* unlocked = std::get_if<VaultUnlocked>(&status.state); unlocked && !open) {
    return VaultStatus::locked(unlocked->password_set);
  }
  return status;
}

// Builds the engine's modules in the order of its list, between the
// program's own leading and trailing ones, then finds the services they
// named.
Core::Status build_modules(CoreState& state, CoreConfig& config) {
  state.modules = std::move(config.leading_modules);
  for (const auto& line : engine_detail::kModuleLines) {
    state.listed_modules.push_back(line.make(state.context));
    state.modules.push_back(state.listed_modules.back());
  }
  for (const auto& make : config.built_modules) state.modules.push_back(make(state.context));
  for (auto& module : config.trailing_modules) state.modules.push_back(std::move(module));
  return engine_detail::find_needed_services(state);
}

}  // namespace

namespace engine_detail {

std::shared_ptr<Store> current_store(const CoreState& state) {
  std::shared_lock lock(state.slot_mutex);
  return state.store;
}

bool store_is_open(const CoreState& state) {
  std::shared_lock lock(state.slot_mutex);
  return state.store != nullptr;
}

std::int64_t unix_ms(Clock::system_time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

void load_settings_snapshot(CoreState& state, Store& store) {
  auto settings = load_app_settings(store);
  if (!settings) {
    // The defaults stand in, as they would for a row that does not read.
    kEngineCoreLog.warn("the settings could not be read; using the defaults", {{"error", settings.error().message()}});
    state.settings.reset();
    return;
  }
  state.settings.replace(std::move(*settings));
}

Core::Status open_store(Core core, const SecretBuffer& key) {
  CoreState& state = engine_state(core);
  auto opened =
      Store::open(database_path(state.data_dir), DataKey(key.data(), kDataKeyBytes), backups_dir(state.data_dir));
  if (!opened) return tl::unexpected(std::move(opened.error()));
  std::shared_ptr<Store> store = std::move(*opened);
  load_settings_snapshot(state, *store);
  std::shared_ptr<Store> replaced;
  {
    std::unique_lock lock(state.slot_mutex);
    replaced = std::exchange(state.store, store);
  }
  replaced.reset();  // closed outside the slot lock

  for (const ActivityInput& input : state.activity.take_buffered()) state.activity.write(*store, input);

  core.prune_old_records();
  core.note_activity();  // the idle time starts at the unlock
  for (const auto& module : state.modules) module->on_unlocked(store);
  return {};
}

Core::Result<VaultStatus> complete_unlock(Core core, SecretBuffer key) {
  CoreState& state = engine_state(core);
  std::lock_guard transition(state.transition);
  auto already = state.vault->with([&](VaultState& vault) -> std::optional<VaultStatus> {
    if (vault.has_key() && store_is_open(state)) {
      // Already unlocked: the password was right, and reopening would only
      // put a second connection beside the one in use.
      return vault.status();
    }
    vault.set_key(key.clone());
    return std::nullopt;
  });
  if (already) return *already;
  auto opened = open_store(core, key);
  key.reset();
  if (!opened) {
    state.vault->with([](VaultState& vault) { vault.clear_key(); });
    return tl::unexpected(std::move(opened.error()));
  }
  VaultStatus status = effective_status(state);
  state.events.publish(Event(EventKind::VaultChanged, status));
  return status;
}

}  // namespace engine_detail

Core::Result<Core> Core::start(const std::filesystem::path& data_dir) {
  CoreConfig config;
  config.data_dir = data_dir;
  return start(std::move(config));
}

Core::Result<Core> Core::start(CoreConfig config) {
  limit_allocator_arenas();
  std::shared_ptr<Clock> clock = config.clock ? std::move(config.clock) : std::make_shared<SystemClock>();
  std::shared_ptr<BlockingPool> pool =
      config.blocking_pool ? std::move(config.blocking_pool) : std::make_shared<BlockingPool>();
  Keystore keystore = config.keystore ? std::move(*config.keystore) : default_keystore();

  if (!openssl_frees_are_wiped()) {
    kEngineCoreLog.warn("OpenSSL allocated before the program started; the memory it frees is not wiped");
  }
  // A vault file that cannot be read stops everything before anything runs.
  auto vault = VaultState::read(config.data_dir, std::move(keystore));
  if (!vault) return tl::unexpected(std::move(vault.error()));

  auto state = std::make_shared<CoreState>(std::move(config.data_dir), clock, std::move(pool), std::move(*vault));
  state->prompts = PromptRegistry::create(state->events, clock, false);
  state->background_prompts = PromptRegistry::create(state->events, clock, true);
  state->context = std::make_shared<EngineContext>(state);
  Core core(std::move(state));
  if (config.executor) engine_detail::adopt_executor(*core.state_, *config.executor);
  engine_detail::build_terminal_service(core.state_);
  engine_detail::build_hello_unlock(core.state_);
  core.state_->vault_control = engine_detail::make_vault_control(core);
  engine_detail::offer_engine_services(*core.state_);
  if (auto built = build_modules(*core.state_, config); !built) return tl::unexpected(std::move(built.error()));
  core.state_->last_activity = clock->boot_now();
  return core;
}

const std::filesystem::path& Core::data_dir() const noexcept { return state_->data_dir; }
Clock& Core::clock() const noexcept { return *state_->clock; }
BlockingPool& Core::blocking_pool() const noexcept { return *state_->blocking; }
EventBus& Core::events() const noexcept { return state_->events; }
const std::shared_ptr<PromptRegistry>& Core::prompts() const noexcept { return state_->prompts; }
const std::shared_ptr<PromptRegistry>& Core::background_prompts() const noexcept { return state_->background_prompts; }

Core::Result<std::shared_ptr<Store>> Core::store() const {
  if (auto store = engine_detail::current_store(*state_)) return store;
  return tl::unexpected(CoreError::locked());
}

VaultStatus Core::vault_status() const { return effective_status(*state_); }

bool Core::holds_data_key() const {
  return state_->vault->with([](const VaultState& vault) { return vault.has_key(); });
}

Core::Result<VaultStatus> Core::vault_initialize(const SecretBuffer* password) {
  if (password) {
    if (auto ok = check_app_password(*password); !ok) return tl::unexpected(std::move(ok.error()));
  }
  CoreState& state = *state_;
  std::lock_guard transition(state.transition);
  auto created = state.vault->with([password](VaultState& vault) { return vault.create(password); });
  if (!created) return tl::unexpected(std::move(created.error()));
  SecretBuffer key = std::move(*created);
  auto opened = engine_detail::open_store(*this, key);
  key.reset();
  if (!opened) {
    // The vault exists now; it stays locked until an unlock opens the store.
    state.vault->with([](VaultState& vault) { vault.clear_key(); });
    return tl::unexpected(std::move(opened.error()));
  }
  VaultStatus status = effective_status(state);
  state.events.publish(Event(EventKind::VaultChanged, status));
  return status;
}

Core::Result<VaultStatus> Core::vault_unlock(const SecretBuffer* password) {
  auto snapshot = state_->vault->with([](const VaultState& vault) { return vault.snapshot(); });
  if (!snapshot) return tl::unexpected(std::move(snapshot.error()));
  UnlockInputs inputs = std::move(*snapshot);
  // The slow derivation runs without any lock held.
  auto key = unwrap_data_key(inputs.header, password, inputs.keystore, inputs.data_dir);
  if (!key) return tl::unexpected(std::move(key.error()));
  return engine_detail::complete_unlock(*this, std::move(*key));
}

Core::Result<SessionSubscription> Core::session_output(const Uuid& session_id) const {
  if (auto store = this->store(); !store) return tl::unexpected(std::move(store.error()));
  return state_->terminals->sessions().subscribe(session_id);
}

VaultStatus Core::lock() {
  CoreState& state = *state_;
  std::lock_guard transition(state.transition);

  const bool close_work = engine_detail::store_is_open(state) && !state.settings.current()->keep_sessions_on_lock;
  if (close_work) {
    for (const auto& module : state.modules) module->on_locking();
  }
  state.prompts->cancel_all();

  std::shared_ptr<Store> closed;
  {
    std::unique_lock lock(state.slot_mutex);
    closed = std::exchange(state.store, nullptr);
  }
  closed.reset();
  state.settings.reset();

  for (const auto& module : state.modules) module->on_locked();

  const VaultStatus status = state.vault->with([](VaultState& vault) {
    vault.clear_key();
    return vault.status();
  });
  state.events.publish(Event(EventKind::VaultChanged, status));
  return status;
}

Core::Result<VaultStatus> Core::vault_set_password(const SecretBuffer* current, const SecretBuffer* next) {
  CoreState& state = *state_;
  std::optional<HelloWrap> dropped_wrap;
  VaultStatus status;
  {
    std::lock_guard transition(state.transition);
    // Checked under the transition: a lock that came first has wiped the
    // key, and the rewrap must not put it back.
    if (!engine_detail::store_is_open(state)) return tl::unexpected(CoreError::locked());
    auto changed = state.vault->with([&](VaultState& vault) -> Status {
      std::optional<HelloWrap> old_wrap = vault.hello_wrap();
      if (auto rewrapped = vault.rewrap(current, next); !rewrapped) return rewrapped;
      if (!next) dropped_wrap = std::move(old_wrap);
      status = vault.status();
      return {};
    });
    if (!changed) return tl::unexpected(std::move(changed.error()));
  }
  // Without an app password the Hello wrap is gone from the header; its
  // Windows Hello key goes too.
  if (dropped_wrap) {
    if (auto backend = hello_backend()) {
      if (auto deleted = backend->delete_key(dropped_wrap->key_name); !deleted) {
        Logger("qor::hello")
            .warn("could not delete Windows Hello key " + dropped_wrap->key_name + ": " + deleted.error().debug());
      }
    }
  }
  state.events.publish(Event(EventKind::VaultChanged, status));
  return status;
}

KeystoreInfo Core::vault_keystore() const {
  const Keystore keystore = state_->vault->with([](const VaultState& vault) { return vault.keystore(); });
  switch (keystore.kind) {
    case KeystoreKind::WindowsAccount:
      return KeystoreInfo{KeystoreKind::WindowsAccount, true, std::nullopt};
    case KeystoreKind::SecretService:
      if (keystore.secret_store) return keystore.secret_store->probe();
      break;
    case KeystoreKind::None:
      break;
  }
  return KeystoreInfo{KeystoreKind::None, false, std::string("This platform has no system keyring Qorvane can use.")};
}

bool Core::lock_on_os_lock() const {
  return engine_detail::store_is_open(*state_) && state_->settings.current()->lock_on_os_lock;
}

SettingsSnapshot& Core::settings() const noexcept { return state_->settings; }

void Core::after_import_reload(const std::shared_ptr<Store>& store) {
  if (store) engine_detail::load_settings_snapshot(*state_, *store);
  notify_inventory(InventoryNotice{InventoryNotice::Kind::Restored, {}, std::nullopt});
}

void Core::notify_inventory(const InventoryNotice& notice) const {
  for (const auto& module : state_->modules) module->on_inventory_changed(notice);
}

void Core::set_hello_backend(std::shared_ptr<HelloBackend> backend) { state_->hello->set_backend(std::move(backend)); }

std::shared_ptr<HelloBackend> Core::hello_backend() const { return state_->hello->backend(); }

WeakCore Core::weak() const { return WeakCore(*this); }

const std::vector<std::shared_ptr<Module>>& Core::modules() const noexcept { return state_->listed_modules; }

std::optional<Core> WeakCore::upgrade() const {
  if (auto state = state_.lock()) return Core(std::move(state));
  return std::nullopt;
}

Core::Result<std::shared_ptr<Store>> WeakCore::store() const {
  auto core = upgrade();
  if (!core) return tl::unexpected(CoreError::internal("core stopped"));
  return core->store();
}

}  // namespace qor
