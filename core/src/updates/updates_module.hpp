#pragma once

// Host updates as a module.

#include "qor/module/plain_module.hpp"

namespace qor {

using UpdatesModule = PlainModule<struct UpdatesModuleTag>;

}  // namespace qor
