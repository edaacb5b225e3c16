#pragma once

// Clips: the recent list and the user's own entries, global or per host.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/session/clips.hpp"
#include "qor/store/store.hpp"

namespace qor {

class BackupParts;
class InventoryCleanups;

// The global clips and, with a host, that host's clips, top first.
Store::Result<std::vector<Clip>> list_clips(Store& store, const std::optional<Uuid>& host_id);
Store::Result<Clip> get_clip(Store& store, const Uuid& id);
// The same text already in the scope moves to the top instead of being
// added again; then the scope keeps only its `keep` newest unpinned clips
// (0 taken as 1). One transaction.
Store::Result<Clip> capture_clip(Store& store, std::string_view text, const std::optional<Uuid>& host_id,
                                 ClipSource source, std::uint32_t keep);
// Checks and completes the input; a clip moved to another scope goes to
// the top there. Keeps the source and creation time of an existing clip.
Store::Result<Clip> save_clip(Store& store, const std::optional<Uuid>& id, const ClipInput& input);
// Writes the whole clip; an existing row keeps its source and creation time.
Store::Status restore_clip(Store& store, const Clip& clip);
// Returns the clip as it was.
Store::Result<Clip> delete_clip(Store& store, const Uuid& id);
// The listed clips move above every other, in the order given.
Store::Status reorder_clips(Store& store, const std::vector<Uuid>& ids);
// Every unpinned clip of exactly that scope; returns how many went.
Store::Result<std::uint64_t> clear_recent_clips(Store& store, const std::optional<Uuid>& host_id);

// A deleted host's clips go with it; the global clips stay.
void add_clip_cleanups(InventoryCleanups& cleanups);

// Every clip goes into a backup; restoring hosts alone takes the host clips.
void add_clip_backup_part(BackupParts& parts);

}  // namespace qor
