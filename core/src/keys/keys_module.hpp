#pragma once

// Credentials made from keys, as a module.

#include "qor/keys/credential_keys.hpp"
#include "qor/module/plain_module.hpp"

namespace qor {

using KeysModule = PlainModule<struct KeysModuleTag>;

// Key operations record into the module's activity log; their detail comes
// as the compact text of an object they wrote themselves.
KeyActivityLog key_activity_log(const ModuleContext& context);

}  // namespace qor
