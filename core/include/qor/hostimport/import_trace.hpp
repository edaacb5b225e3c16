#pragma once

// An import's own activity entry, written in the import's transaction with
// its hosts, groups and keys: an import that committed always has its
// entry, whatever stops the program before the reply, as a restore records
// its entry with the rows it wrote.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/uuid.hpp"
#include "qor/hostimport/import_report.hpp"

namespace qor {

// What an import did, for its entry.
struct ImportDone {
  const ImportReport& report;
  const std::vector<Uuid>& made;  // the hosts it made, in source order
  std::string_view source_label;  // a PuTTY or CSV source's label; empty otherwise
};

struct ImportTrace {
  // The entry, made once the import's writes are done.
  std::function<ActivityInput(const ImportDone&)> entry;
  // The hosts the import made, in source order.
  std::vector<Uuid> made;
  // The entry as stored, when the import committed it. An import that
  // stored nothing (an OpenSSH file without a host) leaves it empty: the
  // caller records the entry on its own then.
  std::optional<ActivityEntry> recorded;
};

}  // namespace qor
