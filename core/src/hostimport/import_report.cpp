#include "qor/hostimport/import_report.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<ImportReport>;

}  // namespace qor
