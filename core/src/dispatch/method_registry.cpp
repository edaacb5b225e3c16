// The registry every request is decoded and dispatched by: each module's
// registrations, gathered once in the order of the engine's module list.

#include "module/method_registry.hpp"

#include "engine/module_list.hpp"

#include "qor/dispatch/registered_methods.hpp"

namespace qor {
namespace methods {
namespace {

MethodRegistry build() {
  MethodRegistry r;
  std::size_t place = 0;
  for (const auto& line : engine_detail::kModuleLines) {
    r.for_module(place++);
    line.add_methods(r);
  }
  return r;
}

using M = api::Method;

// Each subsystem that lands registers its methods and takes them off here.
constexpr api::Method kNotBuiltYet[] = {
    // backups
    M::ExportBackup, M::InspectBackup, M::PreviewImport, M::ImportBackup, M::GetBackupStatus,
    M::SetBackupSchedule, M::SetBackupPassphrase, M::RunBackupNow,
};

}  // namespace

const MethodRegistry& method_registry() {
  static const MethodRegistry registry = build();
  return registry;
}

}  // namespace methods

namespace api::rows {

const Row* find_row(Method method) noexcept { return methods::method_registry().row(method); }

}  // namespace api::rows

std::size_t method_registrations(api::Method method) { return methods::method_registry().registrations(method); }

std::span<const api::Method> methods_not_built_yet() { return methods::kNotBuiltYet; }

}  // namespace qor
