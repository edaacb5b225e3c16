// The host import records that requests carry: read by the request
// decoder, so they sit with the records it reads.
#include "qor/hostimport/host_import_records.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<HostImportSource>;
template struct json::Codec<HostImportInput>;

}  // namespace qor
