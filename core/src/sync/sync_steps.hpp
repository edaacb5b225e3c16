#pragma once

// The small steps a pair's run shares between its scan and its apply: the
// paths under a pair's folders, the working names a copy writes first, and
// a look at one path as the scan records it.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_client.hpp"
#include "qor/sync/sync_planner.hpp"

namespace qor {

std::int64_t unix_seconds(const Clock& clock);
// The pattern with its first "{}" (then its second) replaced.
std::string format1(std::string_view pattern, std::string_view a);
std::string format2(std::string_view pattern, std::string_view a, std::string_view b);
bool contains_lower(const std::string& text, std::string_view word);

// `relative` ("a/b/c") under `root`, joined as the side joins names.
std::string join_sync_path(const FsEndpoint& side, const std::string& root, std::string_view relative);
std::string parent_of(std::string_view relative);
std::string name_of(std::string_view relative);
// The application's own temporary: "." + name + ".qorsync".
bool own_temporary(std::string_view name);

// Where a copy writes first: the target's folder and the hidden working
// file in it.
struct WorkingNames {
  std::string folder;
  std::string temp;
};
WorkingNames working_names(const FsEndpoint& dest, const std::string& dest_root, std::string_view relative);

ScanEntry scan_entry_of(const FsEntry& entry);
// A working file on this computer, written whole: its time set, looked at
// for the snapshot, and put at `dest` when one is given. On the pool.
tl::expected<ScanEntry, CoreError> settle_local_working(const std::string& temp, std::int64_t mtime,
                                                        const std::string* dest);
// A copy's failure in the stream's own words; a transport failure reads
// as one.
CoreError copy_failure(const std::string& text);

// A look at one path as the scan would record it; nothing where the path
// is not there. Connection trouble stays an error even where its text
// speaks of something not found, so the caller can go offline.
using Probed = tl::expected<std::optional<ScanEntry>, CoreError>;
Probed probed(const tl::expected<FsEntry, CoreError>& entry);
Probed probed_remote(const SftpResult<SftpAttributes>& attributes, const std::string& path);

}  // namespace qor
