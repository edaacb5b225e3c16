#pragma once

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/hostimport/import_trace.hpp"
#include "qor/inventory/inventory_batch.hpp"

namespace qor::hostimport_detail {

// Writes the trace's entry into the batch's transaction; nothing without a
// trace, or when the batch is discarded. A failure fails the import: an
// import without its entry is what the entry is there to prevent.
tl::expected<void, CoreError> record_import(InventoryBatch& batch, ImportTrace* trace, const ImportDone& done);

}  // namespace qor::hostimport_detail
