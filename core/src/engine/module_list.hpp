#pragma once

// The engine's module list (modules.def) as code: each line's builder and
// method registration, in the list's order.

#include <cstddef>
#include <memory>
#include <span>

#include "qor/module/module.hpp"

namespace qor {

class ModuleContext;
namespace methods {
class MethodRegistry;
}

#define QOR_MODULE(name)                                                              \
  std::shared_ptr<Module> make_##name##_module(std::shared_ptr<ModuleContext> context); \
  void add_##name##_module_methods(methods::MethodRegistry& r);
#include "engine/modules.def"
#undef QOR_MODULE

namespace engine_detail {

struct ModuleLine {
  const char* name;
  std::shared_ptr<Module> (*make)(std::shared_ptr<ModuleContext> context);
  void (*add_methods)(methods::MethodRegistry& r);
};

inline constexpr ModuleLine kModuleLines[] = {
#define QOR_MODULE(name) ModuleLine{#name, &make_##name##_module, &add_##name##_module_methods},
#include "engine/modules.def"
#undef QOR_MODULE
};

}  // namespace engine_detail
}  // namespace qor
