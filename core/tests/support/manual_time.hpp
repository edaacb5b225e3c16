#pragma once

// Moving a ManualClock under tasks that run on other threads.

#include <chrono>

#include "qor/runtime/clock.hpp"

namespace qor::test {

// Waits until the clock's sleepers hold still (the same count twice, a
// little apart): the tasks woken by the last advance have gone back to
// sleep, so a sleep that was about to begin does not begin after the next
// advance and end late. False when they never settle within `limit`.
bool settle(const ManualClock& clock, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qor::test
