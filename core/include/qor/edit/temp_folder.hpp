#pragma once

#include <filesystem>
#include <optional>

namespace qor {

// The user's private temporary folder: "Qorvane" under $XDG_RUNTIME_DIR, or
// ~/.cache/Qorvane when that variable is unset or not an absolute path. Never
// a fixed name in the shared /tmp, where another user could take it first.
// Resolving creates nothing; nullopt when there is no home folder either.
std::optional<std::filesystem::path> user_temp_dir();

// Staged uploads, one folder per upload; emptied at every start.
inline constexpr const char* kStagingFolder = "Qorvane-staging";
// Local copies of remotely edited files, one folder per edit.
inline constexpr const char* kEditFolder = "Qorvane-edit";

}  // namespace qor
