#pragma once

// The pure step of a run: both scanned trees and the pair's snapshot give
// the ordered changes of a one-way mirror, the snapshot rows to record or
// forget, and notes about what was left alone. A path is deleted on the
// destination only when the snapshot says the sync put it there and it is
// still as the sync left it; a destination change is never overwritten
// silently.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qor/sync/ignore_rules.hpp"
#include "qor/sync/sync_records.hpp"

namespace qor {

// One side's tree, by the bytes of the relative path.
using ScanMap = std::map<std::string, ScanEntry>;

// Both sides of a path as they were when it was last synced.
struct SyncSnapshotEntry {
  std::string path;
  bool is_dir = false;
  std::uint64_t src_size = 0;
  std::int64_t src_mtime = 0;
  std::uint64_t dst_size = 0;
  std::int64_t dst_mtime = 0;
  friend bool operator==(const SyncSnapshotEntry&, const SyncSnapshotEntry&) = default;
};

using SnapshotMap = std::unordered_map<std::string, SyncSnapshotEntry>;

struct SyncNote {
  SyncLogLevel level = SyncLogLevel::Info;
  std::string message;
  std::string path;
  friend bool operator==(const SyncNote&, const SyncNote&) = default;
};

struct SyncPlan {
  std::vector<SyncAction> actions;
  std::vector<SyncSnapshotEntry> record;
  std::vector<std::string> forget;
  std::vector<SyncNote> notes;
};

SyncPlan sync_plan(const ScanMap& source, const ScanMap& dest, const SnapshotMap& snapshot, DeletePolicy deletions,
                   const IgnoreRules& rules);

struct DeleteLimitHit {
  std::uint32_t deletes = 0;
  std::string limit;
  friend bool operator==(const DeleteLimitHit&, const DeleteLimitHit&) = default;
};

// The delete guard: only file deletions count; the count limit is tested
// before the share of the recorded files.
std::optional<DeleteLimitHit> sync_count_deletes(const std::vector<SyncAction>& actions, std::uint64_t snapshot_files,
                                                 const SyncPair& pair);

// SipHash-1-3 (keys zero) over each action's path, kind and planned sides.
std::uint64_t plan_fingerprint(const std::vector<SyncAction>& actions);
std::uint64_t siphash13(std::string_view bytes);

// "YYYYMMDD-HHMMSS" in UTC; and back, for the trash's run folders.
std::string utc_timestamp_text(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_utc_timestamp_text(std::string_view text);
// "report (conflict 2024-01-15 1345).pdf".
std::string sync_conflict_name(std::string_view name, std::int64_t unix_seconds);

}  // namespace qor
