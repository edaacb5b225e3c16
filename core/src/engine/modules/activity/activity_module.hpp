#pragma once

// The activity history as a module: listing and clearing it, and the page's
// sign that the user is active.

#include "qor/module/plain_module.hpp"

namespace qor {

using ActivityModule = PlainModule<struct ActivityModuleTag>;

}  // namespace qor
