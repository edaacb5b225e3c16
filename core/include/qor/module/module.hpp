#pragma once

// A module is one subsystem as the engine holds it: the subsystem's managers,
// built on the narrow `ModuleContext` the engine hands it, and the steps it
// takes in the engine's sequences. The engine builds every module once, at
// start, in the order of its module list, which is also the order of every
// call below (two subsystems that share work are listed so that the one
// using the other goes first: runs are cancelled before their sessions
// close, forwards stop before the SFTP sessions they may use).
//
// The engine makes every call without any engine lock held; a call must not
// lock or unlock the vault itself and must not throw.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qor/base/uuid.hpp"

namespace qor {

class ModuleContext;
class Runtime;
class Store;

// A change to the stored inventory that subsystems working on hosts and
// accounts (forwards, sync, metrics, fleet) follow at once rather than at
// their next pass.
struct InventoryNotice {
  enum class Kind : std::uint8_t {
    // One host deleted (`hosts`: it).
    HostDeleted,
    // A group deleted (`hosts`: the hosts that went with it, none when its
    // contents moved up).
    GroupDeleted,
    // One host changed (`hosts`: it): its address, monitoring or accounts.
    HostChanged,
    // An account deleted (`account`); references to it are cleared.
    AccountDeleted,
    // The application settings were saved.
    SettingsChanged,
    // A backup import is about to replace stored records. Work that acts
    // on what it read from them stops here, before the write, rather than
    // go on with records the restore takes away; `Restored` follows a write
    // that landed, and the next periodic pass takes up again after one
    // that failed.
    Restoring,
    // A backup import replaced stored records.
    Restored,
  };
  Kind kind = Kind::HostDeleted;
  std::vector<Uuid> hosts;
  std::optional<Uuid> account;
};

class Module {
 public:
  // A module without a context takes part in the sequences only (the
  // engine's tests use such stand-ins).
  Module() = default;
  explicit Module(std::shared_ptr<ModuleContext> context) : context_(std::move(context)) {}
  virtual ~Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // What the module sees of the engine; its handlers and its hooks reach the
  // engine only through this.
  ModuleContext& context() const noexcept { return *context_; }
  const std::shared_ptr<ModuleContext>& context_handle() const noexcept { return context_; }

  // Once, when the engine's background tasks start: the module spawns its
  // long-running tasks on the runtime. Each task holds what it needs.
  virtual void start(Runtime& /*runtime*/) {}
  // The store has opened (vault created or unlocked), after the activity
  // buffered while locked went in and old records were pruned.
  virtual void on_unlocked(const std::shared_ptr<Store>& /*store*/) {}
  // A lock that closes open work (the setting `keepSessionsOnLock` is off),
  // before the store leaves its slot. Must not block the calling thread:
  // the lock can come from the interface thread.
  virtual void on_locking() {}
  // Every lock, after the store has left its slot.
  virtual void on_locked() {}
  // A housekeeping tick (every 10 seconds, locked or not).
  virtual void tick() {}
  // Handlers publish one notice through the context and never call other
  // modules themselves; each module follows what concerns it here.
  virtual void on_inventory_changed(const InventoryNotice& /*notice*/) {}

 private:
  std::shared_ptr<ModuleContext> context_;
};

}  // namespace qor
