// The module interface and its context have their virtual tables here.

#include "qor/module/module.hpp"

#include "qor/module/module_context.hpp"

namespace qor {}  // namespace qor
