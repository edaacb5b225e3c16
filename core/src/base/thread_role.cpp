#include "qor/base/thread_role.hpp"

#include <cstdio>
#include <cstdlib>

namespace qor {
namespace {

thread_local bool runtime_thread = false;

}  // namespace

void mark_runtime_thread() noexcept { runtime_thread = true; }

bool on_runtime_thread() noexcept { return runtime_thread; }

void expect_off_runtime([[maybe_unused]] const char *what) noexcept {
#ifndef NDEBUG
  if (runtime_thread) {
    std::fprintf(stderr, "qor: %s on a runtime thread; it belongs on the blocking pool\n", what);
    std::abort();
  }
#endif
}

}  // namespace qor
