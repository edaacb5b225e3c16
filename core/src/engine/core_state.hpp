#pragma once

// The engine's state, shared by the engine's own .cpp files.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "qor/activity/activity_recorder.hpp"
#include "qor/engine/core.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/module/needed.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/store/store.hpp"

namespace qor {

class ConnectionPool;
class EngineContext;
class HelloUnlock;
class SessionManager;
class TerminalService;
class VaultControl;

// Where the engine's own tasks run (session tasks, pooled connections):
// filled at start from the executor the program gives, or else when the
// background tasks start. Shared with the session task starter, which must
// not hold the engine itself.
struct EngineRuntimeSlot {
  mutable std::mutex mutex;
  std::optional<asio::any_io_executor> executor;
  // The engine's shared connection pool, made with the executor.
  std::shared_ptr<ConnectionPool> pool;
  // Told to close every session when the runtime shuts down.
  std::weak_ptr<SessionManager> sessions;
};

struct CoreState {
  CoreState(std::filesystem::path dir, std::shared_ptr<Clock> clk, std::shared_ptr<BlockingPool> pool, VaultState v)
      : data_dir(std::move(dir)),
        clock(std::move(clk)),
        blocking(std::move(pool)),
        vault(std::make_shared<GuardedVault>(std::move(v))) {}

  const std::filesystem::path data_dir;
  const std::shared_ptr<Clock> clock;
  const std::shared_ptr<BlockingPool> blocking;
  EventBus events;
  // The activity history, kept in memory while the vault is locked.
  ActivityRecorder activity{events};
  std::shared_ptr<PromptRegistry> prompts;
  std::shared_ptr<PromptRegistry> background_prompts;
  // Each subsystem's rows that go with deleted hosts, groups and accounts;
  // filled as the modules are built, only read after.
  InventoryCleanups inventory_cleanups;

  // What every module sees of the engine; built at start, before the modules.
  std::shared_ptr<EngineContext> context;
  // The modules of the engine's list (modules.def), by their place in it:
  // the registry names a method's module by that place.
  std::vector<std::shared_ptr<Module>> listed_modules;
  // Every module in the order of the engine's sequences: the program's
  // leading modules, the engine's list, the program's trailing modules.
  // Fixed at start.
  std::vector<std::shared_ptr<Module>> modules;
  // The engine's side of the vault module.
  std::shared_ptr<VaultControl> vault_control;
  // What the modules offer each other, by interface; filled as the modules
  // are built, only read after. Kept here and not in the context, which a
  // service may hold.
  std::unordered_map<std::type_index, std::shared_ptr<void>> services;
  // What the modules named as needed, by interface, with the places in
  // `modules` of the modules that named them: every one is found once the
  // modules are built, or the engine does not start.
  struct Need {
    std::shared_ptr<ServiceSlot> slot;
    std::vector<std::size_t> named_by;
  };
  std::unordered_map<std::type_index, Need> needs;
  // Set once every need was found; a need named later must already be met.
  bool needs_found = false;
  // Held for `services` and `needs`, which a handler may read while another
  // names a need.
  mutable std::mutex services_mutex;

  // Held for the whole of every change between locked and unlocked (unlock,
  // creation, password change, lock), so those never interleave. Taken
  // before the vault's lock, never while holding it.
  std::mutex transition;

  // Shared with Windows Hello unlock.
  const std::shared_ptr<GuardedVault> vault;

  // Held only to copy or swap the pointer.
  mutable std::shared_mutex slot_mutex;
  std::shared_ptr<Store> store;
  // The application settings of the open store, for readers that may not
  // wait on it; loaded before the store is put in its slot.
  SettingsSnapshot settings;

  mutable std::mutex activity_mutex;
  Clock::boot_time_point last_activity{};

  mutable std::mutex prune_mutex;
  std::optional<Clock::boot_time_point> last_prune;


  // Windows Hello unlock with the backend the shell registers; built at
  // start.
  std::shared_ptr<HelloUnlock> hello;

  std::atomic<bool> background_started{false};

  const std::shared_ptr<EngineRuntimeSlot> runtime_slot = std::make_shared<EngineRuntimeSlot>();
  // The terminal sessions and their logs, offered to the modules as
  // `TerminalSessions`; built at start, before the modules.
  std::shared_ptr<TerminalService> terminals;

  // Closes what is still running when the last handle goes: every session
  // is told to close, so no task waits forever on a queue the engine owned.
  ~CoreState();
};

// The engine's own files reach the state behind a handle through here; the
// handle itself shows only the engine's operations.
struct EngineAccess {
  static const std::shared_ptr<CoreState>& state(const Core& core) noexcept { return core.state_; }
  static Core core(std::shared_ptr<CoreState> state) { return Core(std::move(state)); }
};

inline CoreState& engine_state(const Core& core) noexcept { return *EngineAccess::state(core); }

namespace engine_detail {

std::shared_ptr<Store> current_store(const CoreState& state);
bool store_is_open(const CoreState& state);

// Reads the stored settings into the snapshot (the defaults when they cannot
// be read). Blocking.
void load_settings_snapshot(CoreState& state, Store& store);

// With the transition held and the key already in the vault state: opens the
// store, fills the slot and runs the steps that follow an unlock.
Core::Status open_store(Core core, const SecretBuffer& key);

// With a freshly unwrapped key: keeps it, opens the store (clearing the key
// again when that fails), publishes "vaultChanged". On a vault that is
// already unlocked nothing reopens.
Core::Result<VaultStatus> complete_unlock(Core core, SecretBuffer key);

std::int64_t unix_ms(Clock::system_time_point t);

// Fills the runtime slot once with the io_context behind `executor` (a
// strand gives its context); later calls change nothing. Makes
// the shared connection pool on the way.
void adopt_executor(CoreState& state, const asio::any_io_executor& executor);
// The runtime's executor, if known yet.
std::optional<asio::any_io_executor> engine_executor(const EngineRuntimeSlot& slot);

// Offers the engine's own services (the vault, the terminal sessions) beside
// the modules'; called once from Core::start, before the modules are built.
void offer_engine_services(CoreState& state);
// Once every module is built: finds each service a module named, or fails
// naming each one no module offers and the modules that need it.
Core::Status find_needed_services(CoreState& state);

// Builds the terminal service on the engine's context and hands its
// sessions to the runtime's shutdown; called once from Core::start, after
// the context and before the modules.
void build_terminal_service(const std::shared_ptr<CoreState>& state);
// Builds Windows Hello unlock on the engine's vault; called once from
// Core::start.
void build_hello_unlock(const std::shared_ptr<CoreState>& state);

}  // namespace engine_detail
}  // namespace qor
