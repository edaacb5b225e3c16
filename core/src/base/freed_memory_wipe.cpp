#include "qor/base/freed_memory_wipe.hpp"

#include <malloc.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The link option -Wl,--wrap=free,--wrap=realloc (set on the SSH library's
// target) sends every call of free and realloc made by code linked into the
// program, the SSH library included, to these two; __real_* are the C
// library's own.
extern "C" {
void __real_free(void* block);
void* __real_realloc(void* block, std::size_t size);

namespace {
// How many scopes are open on this thread. Constant-initialised, so reading
// it from free needs no set-up, even while a thread ends.
thread_local unsigned wipe_depth = 0;
}  // namespace

void __wrap_free(void* block) {
  if (block != nullptr && wipe_depth > 0) sodium_memzero(block, malloc_usable_size(block));
  __real_free(block);
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (block == nullptr || wipe_depth == 0) return __real_realloc(block, size);
  // Moved by hand, so that the old block is wiped before it is given back.
  const std::size_t old_size = malloc_usable_size(block);
  void* moved = nullptr;
  if (size != 0) {
    moved = std::malloc(size);
    if (moved == nullptr) return nullptr;  // the old block stays, as with realloc
    std::memcpy(moved, block, std::min(old_size, size));
  }
  sodium_memzero(block, old_size);
  __real_free(block);
  return moved;
}
}

namespace qor {

FreedMemoryWipe::FreedMemoryWipe() noexcept { ++wipe_depth; }

FreedMemoryWipe::~FreedMemoryWipe() { --wipe_depth; }

}  // namespace qor
