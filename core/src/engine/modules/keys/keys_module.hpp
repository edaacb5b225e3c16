#pragma once

// Credentials made from keys, as a module.

#include "qor/module/plain_module.hpp"

namespace qor {

using KeysModule = PlainModule<struct KeysModuleTag>;

}  // namespace qor
