#pragma once

// Held by a key deployment, a rotation, a password login switch and the
// administrator-account setup for their whole run, so that no two of them
// edit a host's logins at once. The key operations offer it to the setup.

#include "qor/runtime/semaphore.hpp"

namespace qor {

struct KeyOperationLock {
  Semaphore semaphore{1};
};

}  // namespace qor
