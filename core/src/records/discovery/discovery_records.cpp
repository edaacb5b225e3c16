#include "qor/discovery/discovery_records.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<DiscoveryPlan>;
template struct json::Codec<DiscoveredHost>;
template struct json::Codec<DiscoveryScan>;
template struct json::Codec<DiscoveryProgress>;
template struct json::Codec<DiscoveryAddResult>;

}  // namespace qor
