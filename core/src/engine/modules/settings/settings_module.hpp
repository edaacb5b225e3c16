#pragma once

// The application settings as a module: reading and saving them.

#include "qor/module/plain_module.hpp"

namespace qor {

using SettingsModule = PlainModule<struct SettingsModuleTag>;

}  // namespace qor
