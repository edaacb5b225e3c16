#include "qor/activity/activity_input.hpp"

#include <chrono>

namespace qor {

ActivityInput::ActivityInput(ActivityKind k, std::string s) : kind(k), summary(std::move(s)) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  at = ms < 0 ? 0 : ms;
}

}  // namespace qor
