#pragma once

// Host import as a module.

#include "qor/module/plain_module.hpp"

namespace qor {

using HostImportModule = PlainModule<struct HostImportModuleTag>;

}  // namespace qor
