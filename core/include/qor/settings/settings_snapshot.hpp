#pragma once

// The application settings as last stored, kept in memory so that code on
// the runtime's threads reads them without the store. Replaced whole on
// every save and at unlock; back to the defaults while the vault is locked.
// A reader keeps the snapshot it took for as long as it needs it.

#include <memory>
#include <mutex>

#include "qor/settings/app_settings.hpp"

namespace qor {

class SettingsSnapshot {
 public:
  SettingsSnapshot();

  std::shared_ptr<const AppSettings> current() const;
  void replace(AppSettings settings);
  // The defaults again (at lock).
  void reset();

 private:
  mutable std::mutex mutex_;  // held only to copy or swap the pointer
  std::shared_ptr<const AppSettings> current_;
};

}  // namespace qor
