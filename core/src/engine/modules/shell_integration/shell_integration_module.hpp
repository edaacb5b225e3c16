#pragma once

// Shell integration as a module: its state for a terminal, and turning it
// on through the session's own login.

#include "qor/module/plain_module.hpp"

namespace qor {

using ShellIntegrationModule = PlainModule<struct ShellIntegrationModuleTag>;

}  // namespace qor
