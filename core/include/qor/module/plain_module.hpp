#pragma once

// A module that keeps no state of its own: its handlers work through the
// context alone. The tag makes each such module a type of its own, since the
// method registry hands a handler the module of its first parameter's type.
//
// Its file `<sub>_module.cpp` defines what the engine's module list declares
// for every line: `make_<sub>_module(context)`, which builds it (and adds any
// clean-up steps its tables need), and `add_<sub>_module_methods(registry)`.

#include "qor/module/module.hpp"

namespace qor {

template <class Tag>
class PlainModule final : public Module {
 public:
  using Module::Module;
};

}  // namespace qor
