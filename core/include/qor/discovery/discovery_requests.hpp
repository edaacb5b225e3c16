#pragma once

// The fields of the discovery methods, each struct declaring its keys in
// the order of the positional form.

#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/discovery/discovery_records.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct CheckDiscoveryTargets {
  static constexpr Method kMethod = Method::CheckDiscoveryTargets;
  std::string targets;
  std::string ports;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "checkDiscoveryTargets", json::field("targets", &CheckDiscoveryTargets::targets),
                            json::field("ports", &CheckDiscoveryTargets::ports));
  }
};

struct DiscoverHosts {
  static constexpr Method kMethod = Method::DiscoverHosts;
  DiscoveryRequest request;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "discoverHosts", json::field("request", &DiscoverHosts::request));
  }
};

struct CancelDiscovery {
  static constexpr Method kMethod = Method::CancelDiscovery;
  Uuid scan_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "cancelDiscovery", json::field("scanId", &CancelDiscovery::scan_id));
  }
};

struct AddDiscoveredHosts {
  static constexpr Method kMethod = Method::AddDiscoveredHosts;
  AddDiscoveredInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "addDiscoveredHosts", json::field("input", &AddDiscoveredHosts::input));
  }
};

}  // namespace qor::api
