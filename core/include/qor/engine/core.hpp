#pragma once

// The engine handle every request, background task and interface command
// runs against. `Core` is a cheap, shared handle to one state: the data
// folder, the event bus, the prompt registries, the vault, the store slot,
// the activity buffer and the housekeeping clocks. No database is open at
// start: the store slot fills when the vault is created or unlocked and
// empties when it locks; `store()` then fails with "the vault is locked".
//
// The vault and lock operations here block (key derivation, keyring, disk,
// database): callers on the runtime use the awaitable forms in vault_ops.hpp,
// which run them on the blocking pool. Unlock, creation, password change and
// lock are serialised against each other, so a lock that races an unlock
// never leaves a store open with the key wiped, or a key held with no store.

#include <asio/any_io_executor.hpp>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/module/module.hpp"
#include "qor/vault/key_protection.hpp"
#include "qor/vault/secret_store.hpp"
#include "qor/vault/vault_state.hpp"

namespace qor {

class BlockingPool;
class Clock;
class ConnectionPool;
class SessionLogRegistry;
class SessionManager;
struct SessionConnectContext;
struct SessionSubscription;
struct SshContext;
class EventBus;
class HelloBackend;
class PromptRegistry;
class Runtime;
class Store;
class WeakCore;
class ModuleContext;
class SettingsSnapshot;
struct WindowBoundsReport;
struct Workspace;
struct CoreState;
struct EngineAccess;

struct CoreConfig {
  std::filesystem::path data_dir;
  // The real clocks when null; tests pass a ManualClock.
  std::shared_ptr<Clock> clock;
  // Where blocking work runs (store, disk, key derivation); the engine makes
  // its own pool when null.
  std::shared_ptr<BlockingPool> blocking_pool;
  // An executor of the runtime the engine's own tasks run on: terminal
  // sessions and the shared connection pool. Without one the engine learns
  // its runtime only when its background tasks start, and a session opened
  // before then fails to start its task.
  std::optional<asio::any_io_executor> executor;
  // The system keystore; the desktop session's Secret Service when unset.
  std::optional<Keystore> keystore;
  // Modules of the program's own beside the engine's list (the tests'
  // stand-ins for subsystems still to come): `leading_modules` take their
  // steps before the engine's modules, `trailing_modules` after them, each
  // in the order given.
  std::vector<std::shared_ptr<Module>> leading_modules;
  std::vector<std::shared_ptr<Module>> trailing_modules;
  // Modules of the program's own built on the engine's context like those
  // of its list (a test's module that uses the engine's services): after
  // the list, before `trailing_modules`.
  std::vector<std::shared_ptr<Module> (*)(std::shared_ptr<ModuleContext> context)> built_modules;
};

class Core {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;
  using Status = tl::expected<void, CoreError>;

  // Builds the engine: the event bus, the interactive prompt registry, the
  // vault state read from "vault.json" (its error stops start-up), the
  // background prompt registry. Opens no database.
  static Result<Core> start(CoreConfig config);
  static Result<Core> start(const std::filesystem::path& data_dir);

  const std::filesystem::path& data_dir() const noexcept;
  Clock& clock() const noexcept;
  BlockingPool& blocking_pool() const noexcept;
  EventBus& events() const noexcept;
  // Questions for the user; `respondPrompt` answers these and the vault
  // lock drops them.
  const std::shared_ptr<PromptRegistry>& prompts() const noexcept;
  // For work nobody watches: every question fails at once as cancelled.
  const std::shared_ptr<PromptRegistry>& background_prompts() const noexcept;

  // --- Store slot --------------------------------------------------------------

  // The open store, or Locked. A store handed out stays usable after a lock
  // until its holder drops it.
  Result<std::shared_ptr<Store>> store() const;
  // The application settings as last stored, kept in memory: `current()` is
  // safe on the runtime's threads. The defaults while the vault is locked.
  SettingsSnapshot& settings() const noexcept;

  // --- Vault (blocking) --------------------------------------------------------

  // "unlocked" only while the key is held and the store is open.
  VaultStatus vault_status() const;
  // Whether the data key is in memory now (a lock wipes it).
  bool holds_data_key() const;
  // Creates the vault (password mode, or the keystore when null) and opens
  // the new store. Publishes "vaultChanged".
  Result<VaultStatus> vault_initialize(const SecretBuffer* password);
  // Unwraps the key and opens the store. Publishes "vaultChanged". On an
  // unlocked vault the password is still checked, and nothing reopens.
  Result<VaultStatus> vault_unlock(const SecretBuffer* password);
  // Closes open work (unless `keepSessionsOnLock`), drops the pending
  // prompts, empties the store slot, stops monitors and sync, wipes the key
  // and publishes "vaultChanged". Never fails; returns the status after.
  VaultStatus lock();
  // Changes the app password or the protection mode; needs an open store.
  Result<VaultStatus> vault_set_password(const SecretBuffer* current, const SecretBuffer* next);
  // Whether the system keystore can hold the vault's key.
  KeystoreInfo vault_keystore() const;
  // The setting `lockOnOsLock` while the store is open; false otherwise.
  bool lock_on_os_lock() const;
  // After a backup import changed stored records: the settings in memory are
  // read again and the subsystems hear of it (the schedulers wake, a due
  // backup starts). Reads the store: blocking.
  void after_import_reload(const std::shared_ptr<Store>& store);
  // Tells every module, in order, of a change to the stored inventory.
  // Called once by the operation that made the change, after it is stored.
  void notify_inventory(const InventoryNotice& notice) const;

  // --- Activity ------------------------------------------------------------------

  // Stores the entry now (announcing it with "activityAdded") while the
  // store is open, else keeps it for the next unlock (at most 1,000). Never
  // fails and never tells the caller anything.
  void log_activity(ActivityInput input) const;
  // An entry stamped now, without host name or detail.
  void record_activity(ActivityKind kind, std::optional<Uuid> host_id, std::optional<std::string> account,
                       std::string summary) const;
  // `listActivity` and `clearActivity`.
  Result<ActivityPage> list_activity(const ActivityQuery& query) const;
  Status clear_activity() const;

  // --- Housekeeping --------------------------------------------------------------

  // The user is active: restarts the idle time that auto-lock measures.
  void note_activity() const;
  // Locks once the store is open and idle has lasted `autoLockMinutes`
  // (measured on a clock that keeps counting while the machine sleeps).
  void auto_lock_check();
  // Sweeps old session logs and deletes activity older than
  // `activityRetentionDays`; nothing while the vault is locked.
  void prune_old_records();
  // One housekeeping tick: auto-lock, the daily prune when due, a due backup.
  void housekeeping_tick();
  // Spawns the long-running tasks once (the housekeeping task, ticking every
  // 10 seconds). Each holds a strong handle for the life of the runtime.
  void start_background_tasks(Runtime& runtime);

  // --- Connections and terminal sessions ----------------------------------------

  // The connect context of a user's request: the store's known hosts and
  // credentials, questions to the interactive prompts carrying `origin`, and
  // the keepalive setting (at least 5 s; 15 s when the settings cannot be
  // read). Locked while the vault is locked. Connections made with it go
  // into connection_pool().
  Result<SshContext> ssh_context(std::optional<std::string> origin) const;
  // The shared pool of live connections; null until the engine knows the
  // runtime it runs on (CoreConfig::executor).
  std::shared_ptr<ConnectionPool> connection_pool() const;
  // The registry of open terminal sessions.
  SessionManager& sessions() const noexcept;
  // The open session logs, by session id.
  SessionLogRegistry& session_logs() const noexcept;
  // The desktop's `session_input`: needs an open store, then queues the
  // bytes as one Input of the session.
  Status session_input(const Uuid& session_id, std::string bytes) const;
  // The desktop's terminal channels: needs an open store, then the
  // session's buffered output and a receiver of everything after it, taken
  // together so that nothing falls between them.
  Result<SessionSubscription> session_output(const Uuid& session_id) const;
  // A connector for a new session's connection attempts. It reaches the
  // engine weakly: the session's task must not keep the engine alive.
  std::function<tl::expected<SessionConnectContext, CoreError>(const Uuid&)> session_connector() const;

  // --- Quitting -------------------------------------------------------------------

  // The layout of the windows still open, as the shell measured them, offered
  // as the program closes: stored as the automatic workspace when the setting
  // asks for it, once per run; none when the vault is locked, the setting is
  // off or it ran already. Reads and writes the store: blocking.
  Result<std::optional<Workspace>> save_layout_at_quit(const std::vector<WindowBoundsReport>& bounds) const;
  // The engine's end, once, by a program about to stop `runtime`, from a
  // thread that is not one of the runtime's: the vault locks (the database
  // closes and the data key is wiped while the runtime still runs what the
  // lock ends), every terminal session is told to close and waited for (at
  // most 5 s), the shared pool's connections close, and the blocking pool
  // stops once the work it holds has run. The runtime may stop after it.
  void quit(Runtime& runtime);

  // --- Windows Hello backend slot -----------------------------------------------

  void set_hello_backend(std::shared_ptr<HelloBackend> backend);
  std::shared_ptr<HelloBackend> hello_backend() const;

  WeakCore weak() const;

  // The engine's module of type T (for tests that drive a subsystem's
  // managers directly); every module in the engine's list is built at start.
  template <class T>
  T& module() const {
    for (const auto& candidate : modules()) {
      if (auto* found = dynamic_cast<T*>(candidate.get())) return *found;
    }
    std::terminate();  // not a module of this engine
  }

 private:
  friend class WeakCore;
  friend struct EngineAccess;
  explicit Core(std::shared_ptr<CoreState> state) : state_(std::move(state)) {}
  const std::vector<std::shared_ptr<Module>>& modules() const noexcept;
  std::shared_ptr<CoreState> state_;
};

// A reference that does not keep the engine alive, for callbacks handed to
// managers the engine owns.
class WeakCore {
 public:
  WeakCore() = default;
  explicit WeakCore(const Core& core) : state_(core.state_) {}

  std::optional<Core> upgrade() const;
  // The open store; Internal "core stopped" once the engine is gone.
  Core::Result<std::shared_ptr<Store>> store() const;

 private:
  std::weak_ptr<CoreState> state_;
};

}  // namespace qor
