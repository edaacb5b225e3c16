#pragma once

// Key work (new and imported keys, rotations, admin setups) records into
// the engine's activity log; their detail comes
// as the compact text of an object they wrote themselves.

#include "qor/keys/credential_keys.hpp"

namespace qor {

class ActivityPort;

KeyActivityLog key_activity_log(const ActivityPort& activity);

}  // namespace qor
