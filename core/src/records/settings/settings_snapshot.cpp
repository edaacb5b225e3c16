#include "qor/settings/settings_snapshot.hpp"

#include <utility>

namespace qor {

SettingsSnapshot::SettingsSnapshot() : current_(std::make_shared<const AppSettings>()) {}

std::shared_ptr<const AppSettings> SettingsSnapshot::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SettingsSnapshot::replace(AppSettings settings) {
  auto next = std::make_shared<const AppSettings>(std::move(settings));
  std::lock_guard lock(mutex_);
  current_.swap(next);
}

void SettingsSnapshot::reset() { replace(AppSettings{}); }

}  // namespace qor
