#include "hostimport/import_record.hpp"

#include <utility>

#include "qor/activity/activity_rows.hpp"

namespace qor::hostimport_detail {

tl::expected<void, CoreError> record_import(InventoryBatch& batch, ImportTrace* trace, const ImportDone& done) {
  if (trace == nullptr || !trace->entry || batch.discarded()) return {};
  auto entry = insert_activity(batch.connection(), activity_row(trace->entry(done)));
  if (!entry) return tl::unexpected(std::move(entry.error()));
  trace->recorded = std::move(*entry);
  return {};
}

}  // namespace qor::hostimport_detail
