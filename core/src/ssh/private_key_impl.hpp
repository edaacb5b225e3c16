#pragma once

#include <libssh/libssh.h>

#include "qor/base/freed_memory_wipe.hpp"
#include "qor/ssh/private_key.hpp"

namespace qor {

struct PrivateKey::Impl {
  ssh_key key = nullptr;
  ~Impl() {
    const FreedMemoryWipe wipe;
    if (key != nullptr) ssh_key_free(key);
  }
};

}  // namespace qor
