// The discovery records that requests carry: read by the request decoder,
// so they sit with the records it reads.
#include "qor/discovery/discovery_records.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<DiscoveryRequest>;
template struct json::Codec<AddDiscoveredInput>;

}  // namespace qor
