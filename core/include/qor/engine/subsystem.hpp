#pragma once

// How a subsystem takes part in the engine's unlock, lock and housekeeping
// sequences, and hears of inventory changes it must follow. A subsystem
// implements the calls it needs and is registered once, at its place in the
// engine's order, when the engine starts. The engine makes every call
// without any engine lock held; a call must not lock or unlock the vault
// itself and must not throw.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qor/base/uuid.hpp"

namespace qor {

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
    // A backup import replaced stored records.
    Restored,
  };
  Kind kind = Kind::HostDeleted;
  std::vector<Uuid> hosts;
  std::optional<Uuid> account;
};

class EngineSubsystem {
 public:
  virtual ~EngineSubsystem() = default;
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
  virtual void on_inventory_changed(const InventoryNotice& /*notice*/) {}
};

// The places in the engine's sequences, in the order the engine builds its
// managers; every call above goes to the subsystems in this order (two in
// one place in the order they were added). Runs are cancelled before their
// sessions close, and forwards stop before the SFTP sessions they may use.
enum class SubsystemSlot : std::uint8_t {
  FleetRuns,
  UpdateRuns,
  Sessions,
  Transfers,
  RemoteEdits,
  Forwards,
  Sftp,
  Metrics,
  Sync,
  Backups,
};

class SubsystemRegistry {
 public:
  void add(SubsystemSlot slot, std::shared_ptr<EngineSubsystem> subsystem);
  // In slot order.
  const std::vector<std::shared_ptr<EngineSubsystem>>& in_order() const noexcept { return ordered_; }

 private:
  std::vector<std::pair<SubsystemSlot, std::shared_ptr<EngineSubsystem>>> entries_;
  std::vector<std::shared_ptr<EngineSubsystem>> ordered_;
};

}  // namespace qor
