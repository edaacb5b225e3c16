#include "qor/runtime/clock.hpp"

#if defined(__linux__)

#include <time.h>

namespace qor {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  // CLOCK_BOOTTIME cannot fail on the kernels we run on; its counterpart
  // CLOCK_MONOTONIC stops during suspend, which is what we must not use.
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace qor

#endif
