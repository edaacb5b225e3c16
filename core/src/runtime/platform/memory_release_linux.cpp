#include "qor/runtime/memory_release.hpp"

#if defined(__linux__)

#include <malloc.h>

namespace qor {

void release_free_memory() noexcept { ::malloc_trim(0); }

void limit_allocator_arenas() noexcept {
  constexpr int kArenas = 2;
  ::mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace qor

#endif
