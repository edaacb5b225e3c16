#include "support/manual_time.hpp"

#include <thread>
#include <utility>

#include "support/process.hpp"

namespace qor::test {

bool settle(const ManualClock& clock, std::chrono::milliseconds limit) {
  std::size_t last = clock.sleeper_count();
  return wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = clock.sleeper_count();
        return std::exchange(last, now) == now;
      },
      limit);
}

}  // namespace qor::test
