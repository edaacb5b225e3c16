#pragma once

// The steps of the unlock, lock and housekeeping sequences that belong to
// other subsystems. The engine calls each slot at its place in the sequence;
// an empty slot is skipped. The subsystems fill their slots when they are
// built at engine start-up. Every slot is called without any engine lock
// held, must not call Core::lock or unlock itself, and must not throw.

#include <functional>
#include <memory>

namespace qor {

class Store;

struct CoreHooks {
  using Step = std::function<void()>;
  using StoreStep = std::function<void(const std::shared_ptr<Store>&)>;

  // --- after the store has opened (Core::open_store), in this order ----------
  // Fleet runs left "running" by an earlier process become "interrupted";
  // the runs this process is still running are spared.
  StoreStep cancel_interrupted_fleet_runs;
  StoreStep prune_fleet_runs;
  Step reschedule_update_checks;
  Step wake_metrics;
  Step wake_sync;
  // Starts a scheduled backup when one is due; also run by every
  // housekeeping tick and after a backup import.
  Step run_due_backup;

  // --- lock, only when `keepSessionsOnLock` is off, in this order ------------
  // (the engine closes its own terminal sessions between the first two)
  // Signals cancellation to every running fleet and update run.
  Step cancel_running_runs;
  Step stop_forwards;
  // Closes the SFTP sessions; must not block the calling thread (the lock
  // can come from the interface thread).
  Step close_sftp;

  // --- lock, always, after the store has left its slot -------------------------
  Step stop_metrics;
  Step stop_sync;
};

}  // namespace qor
