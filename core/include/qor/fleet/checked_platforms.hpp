#pragma once

// The platforms the update checks found on hosts. Updates keeps those
// states and sits above the fleet, so it offers them through this interface
// (its module provides it) and fleet runs read them without knowing how or
// where they are stored.

#include <map>

#include "qor/base/uuid.hpp"

namespace qor {

class Store;

class CheckedPlatforms {
 public:
  virtual ~CheckedPlatforms() = default;
  // Host id to whether its last check found Windows; hosts never checked,
  // or checked without finding a package manager, are left out. Reads the
  // store: call it on the blocking pool. A store that cannot be read gives
  // none, since the platform only sharpens a preview.
  virtual std::map<Uuid, bool> windows_by_host(Store& store) const = 0;
};

}  // namespace qor
