#pragma once

// What the stored update states tell the fleet of each host's platform.

#include "qor/fleet/checked_platforms.hpp"

namespace qor {

class UpdateCheckPlatforms final : public CheckedPlatforms {
 public:
  std::map<Uuid, bool> windows_by_host(Store& store) const override;
};

}  // namespace qor
