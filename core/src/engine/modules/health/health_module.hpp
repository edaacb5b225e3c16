#pragma once

// Host health as a module: the health entries the metrics module keeps, and
// forced certificate checks.

#include "qor/module/plain_module.hpp"

namespace qor {

using HealthModule = PlainModule<struct HealthModuleTag>;

}  // namespace qor
