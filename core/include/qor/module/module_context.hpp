#pragma once

// What a module sees of the engine. The engine implements it once and hands
// the same context to every module it builds; a module keeps the handle and
// gives it (never the engine) to the hooks it installs in its managers.
//
// Lifetime: a module's tasks and hooks may run after the engine has gone.
// The calls marked "safe after the engine" then fail with Internal "core
// stopped" or do nothing; the others are for handlers and the engine's own
// sequences, which always run while the engine lives, and for hooks that
// hold the engine through `hold()` while they use them.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/events.hpp"
#include "qor/module/module.hpp"
#include "qor/module/needed.hpp"
#include "qor/module/ports.hpp"
#include "qor/runtime/runtime_fwd.hpp"

namespace qor {

// Named only: a file that logs activity includes qor/activity/activity_input.hpp
// (or activity_kind.hpp for the kinds), so that a new kind recompiles the
// files that record it, not every module. The underlying type is the one
// activity_kind.hpp gives the list.
enum class ActivityKind : std::uint8_t;
struct ActivityInput;
class Clock;
class ConnectionPool;
class EventBus;
class InventoryCleanups;
class PromptRegistry;
class SettingsSnapshot;
struct SshContext;

class ModuleContext : public StorePort,
                      public EventPort,
                      public ActivityPort,
                      public PromptPort,
                      public ConnectPort {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;
  using Status = tl::expected<void, CoreError>;

  virtual ~ModuleContext() = default;

  // The store, events, activity, prompts and connections are the ports'
  // calls (qor/module/ports.hpp); a worker takes only the ports it uses.

  // --- Time, threads, files, settings --------------------------------------------

  // For a manager that keeps them; the context itself does not keep the
  // engine's clock or pool alive.
  virtual const std::shared_ptr<Clock>& clock_handle() const noexcept = 0;
  Clock& clock() const noexcept { return *clock_handle(); }
  virtual const std::filesystem::path& data_dir() const noexcept = 0;
  // The application settings as last stored.
  virtual SettingsSnapshot& settings() const noexcept = 0;
  // The steps that clear a subsystem's own rows when hosts, groups or
  // accounts are deleted; a module adds its steps when it is built.
  virtual InventoryCleanups& inventory_cleanups() const noexcept = 0;

  // --- The engine's own upkeep -------------------------------------------------

  // Tells every module, in order, of a change to the stored inventory.
  // Called once by the operation that made the change, after it is stored.
  virtual void notify_inventory(const InventoryNotice& notice) const = 0;
  // The user is active: restarts the idle time that auto-lock measures.
  virtual void note_user_activity() const = 0;
  // Sweeps old session logs and old activity now (nothing while locked).
  virtual void prune_old_records() const = 0;

  // --- Services: what modules and the engine offer the modules -------------------

  // Names an interface the module uses, while it is built: one another
  // module offers (see `provide`), or one the engine implements for a module
  // that works on the engine itself (the vault, the terminal sessions). The
  // engine refuses to start, naming the interface, when no module offers a
  // service some module named, so a use never meets a missing one. The
  // handle finds the service once every module is built; a service of a
  // module built earlier is there at once.
  template <class T>
  Needed<T> need() const {
    return Needed<T>(need_service(typeid(T)));
  }
  // A service the module named with `need`. One nobody named ends the
  // program at its first use, on every run, whether offered or not: naming
  // it is what lets the engine check it at start.
  template <class T>
  T& service() const {
    return *service_handle<T>();
  }
  // The same, for a task or hook that keeps it.
  template <class T>
  std::shared_ptr<T> service_handle() const {
    return Needed<T>(named_service(typeid(T))).handle();
  }
  // Offers `service` to the other modules as T, so that they call it in
  // place of reaching the module. A module offers its services once, while
  // it is built; they live as long as the engine.
  template <class T>
  void provide(std::shared_ptr<T> service) const {
    add_service(typeid(T), std::move(service));
  }

  // Keeps the engine alive for as long as the handle is held: work handed to
  // the blocking pool on a request's behalf holds one.
  virtual std::shared_ptr<const void> hold() const = 0;

 protected:
  virtual std::shared_ptr<const ServiceSlot> need_service(const std::type_info& type) const = 0;
  virtual std::shared_ptr<const ServiceSlot> named_service(const std::type_info& type) const = 0;
  virtual void add_service(const std::type_info& type, std::shared_ptr<void> service) const = 0;
};

}  // namespace qor
