#pragma once

// The log files on disk: which names the program writes, and the retention
// clean-up that deletes old ones. Both block on disk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

namespace qor {

// True for names the log writer gives its files: a "YYYY-MM-DD_HHMMSS"
// stamp, optionally "-" and 1 to 6 digits, optionally "." and 1 to 6
// digits, then ".log".
bool is_session_log_name(std::string_view name);

// Deletes log files last written more than `days` days before `now`, one
// folder level below `folder` (the host folders), never a file in
// `open_paths`, never a symbolic link or a file with another name; then
// removes the host folders this left empty (never one that was empty
// already, which is not the program's to remove). 0 days deletes nothing. Returns how many
// files were deleted; every failure is skipped.
std::uint64_t prune_session_logs(const std::filesystem::path& folder, std::uint32_t days,
                                 std::chrono::system_clock::time_point now,
                                 const std::set<std::filesystem::path>& open_paths);

}  // namespace qor
