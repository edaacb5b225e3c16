#pragma once

// A service of another subsystem as a module or a worker keeps it. A module
// names each service it uses while it is built (`ModuleContext::need<T>()`);
// once every module is built the engine finds each one, and refuses to start,
// naming the service, when no module offers it. So a use never meets a
// missing service, whichever module (built before or after) offers it.

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace qor {

// One needed interface: its name, for the start-up failure, and the service
// once found. Filled while the engine starts, before any handler or task
// runs, and only read after.
struct ServiceSlot {
  std::string name;
  std::shared_ptr<void> service;
};

// The readable name of an interface, for the failure that names it.
std::string service_type_name(const std::type_info& type);

// Ends the program, logging `slot`'s name: a service used before the engine
// found it (from the constructor of a module built before the one that
// offers it).
[[noreturn]] void service_not_found(const ServiceSlot& slot);

template <class T>
class Needed {
 public:
  Needed() = default;
  explicit Needed(std::shared_ptr<const ServiceSlot> slot) : slot_(std::move(slot)) {}

  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  // For a task that keeps the service itself.
  std::shared_ptr<T> handle() const {
    get();
    return std::static_pointer_cast<T>(slot_->service);
  }

 private:
  T* get() const {
    if (slot_->service == nullptr) service_not_found(*slot_);
    return static_cast<T*>(slot_->service.get());
  }

  std::shared_ptr<const ServiceSlot> slot_;
};

}  // namespace qor
