#include "qor/hostimport/import_report.hpp"

#include "qor/hostimport/host_import.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<ImportReport>;
template struct json::Codec<HostImportRow>;
template struct json::Codec<HostImportPreview>;

}  // namespace qor
