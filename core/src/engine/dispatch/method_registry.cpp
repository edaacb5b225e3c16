// The registry every request is decoded and dispatched by: each module's
// registrations, gathered once in the order of the engine's module list.

#include "module/method_registry.hpp"

#include <array>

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

// Each subsystem registers its methods; a method declared before its
// subsystem lands is listed here until it does. None is today.
constexpr std::array<api::Method, 0> kNotBuiltYet{};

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
