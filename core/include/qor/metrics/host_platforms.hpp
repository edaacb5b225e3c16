#pragma once

// The platform each host was last seen to run, as monitoring sampled it:
// for the subsystems that choose how to reach a host before they ask it.

#include <map>
#include <memory>
#include <string>

#include "qor/base/uuid.hpp"

namespace qor {

class MetricsHub;

class HostPlatforms {
 public:
  virtual ~HostPlatforms() = default;
  // The operating system each host's latest sample named ("Linux",
  // "Windows", ...); a host never sampled, or whose sample named none, is
  // absent.
  virtual std::map<Uuid, std::string> seen_platforms() const = 0;
};

// The hub's latest samples; empty once the hub has gone.
std::shared_ptr<HostPlatforms> sampled_host_platforms(std::weak_ptr<const MetricsHub> hub);

}  // namespace qor
