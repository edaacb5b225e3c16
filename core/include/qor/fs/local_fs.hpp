#pragma once

// This computer's side of the file panes. Every function here calls the
// file system and blocks: callers on the runtime run them on the blocking
// pool. Errors name the path the failing call was made on (fs_io_error).
//
// Removals never follow links: a tree is walked through folder handles
// opened without following a final link, and each item is removed relative
// to the handle of the folder it was listed in, so a folder swapped for a
// link while the walk runs cannot lead it outside the tree.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/fs/fs_entry.hpp"

namespace qor {

// A failed call on `path` with the system's error number: not found,
// permission denied and already exists get fixed endings; anything else
// the system's text and " (os error N)".
CoreError fs_io_error(int error_number, std::string_view path);

// The top level, "/", stands in for the empty path.
tl::expected<DirListing, CoreError> local_list_dir(const std::string& path);
// Follows a final link; a link to a folder shows as a link with linkToDir.
tl::expected<FsEntry, CoreError> local_stat(const std::string& path);
// The item itself, a final link not followed.
tl::expected<FsEntry, CoreError> local_lstat(const std::string& path);
// Not found is false; any other failure is an error.
tl::expected<bool, CoreError> local_exists(const std::string& path);
// $HOME, else the user database's home of this user.
tl::expected<std::string, CoreError> local_home();
// The text the link at `path` holds.
tl::expected<std::string, CoreError> local_read_link(const std::string& path);
// The bytes this user may still write on the disk that holds `path`.
tl::expected<std::uint64_t, CoreError> local_free_bytes(const std::string& path);
tl::expected<void, CoreError> local_create_dir(const std::string& path);
// Refuses anything already at the path, also one that appears after the
// check: "<path> already exists".
tl::expected<void, CoreError> local_create_file(const std::string& path);
// Never replaces an existing destination: "<to> already exists".
tl::expected<void, CoreError> local_rename(const std::string& from, const std::string& to);
// Removes what the path names by its text (lexical_path), so ".." never
// reaches past what the text shows and a trailing "/" never follows a link;
// the top level and a relative path (which the engine's working folder,
// not the user, would complete) are refused. Errors name the path as
// removed.
tl::expected<void, CoreError> local_remove_tree(const std::string& path, bool recursive);

// What a full path names on this computer, every link on the way
// resolved. With `follow_last` (a folder copied or mirrored through a
// link) that is what the system makes of the path, a final link followed;
// without (a delete, which removes a final link itself) the text is read
// by lexical_path first and its final step kept. Steps that do not exist
// yet are taken as written. The empty path is the top level; a relative
// one is refused ("<path>: not a full path").
tl::expected<std::string, CoreError> local_named_path(const std::string& path, bool follow_last);
// The home folder as local_named_path names it; none when there is none.
std::optional<std::string> local_named_home();

inline constexpr std::string_view kLocalChmodRefused = "permissions cannot be changed on this computer's files";
inline constexpr std::string_view kLocalChownRefused = "ownership cannot be changed on this computer's files";

}  // namespace qor
