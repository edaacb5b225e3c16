#pragma once

// The bounds of every walk through a folder tree: a folder copy's
// expansion, a sync pair's scan and a recursive delete, on either side.
//
// A tree on this computer is bounded by the length a path may have here
// (4096 bytes), a tree on a host by nothing the host must keep to: a server
// that puts a folder inside every folder, or hundreds beside each other at
// every level, would hold a walk and its memory for ever, each listing
// within its own cap. A walk therefore stops, with an error that names the
// limit it reached, past any of these:
// - depth: 256 levels of folders below where it began, as deep as a path
//   of 4096 bytes goes with names of 15 characters;
// - entries: 2,000,000 listed in all;
// - path text: 256 MiB of the listed entries' paths, what a walk holds as
//   it goes (two million entries with paths of over 130 bytes each).
// A real tree reaches none of them.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/fs/fs_entry.hpp"

namespace qor {

inline constexpr std::size_t kMaxTreeDepth = 256;
inline constexpr std::uint64_t kMaxTreeEntries = 2'000'000;
inline constexpr std::uint64_t kMaxTreePathBytes = 256ull << 20;

// One walk's count. Each folder is checked before it is listed, with how
// many levels below the walk's start it lies (0 for the start itself), and
// its listing is counted once it has come.
class TreeWalk {
 public:
  tl::expected<void, CoreError> enter(std::string_view folder, std::size_t depth) const;
  // The listing's entries, each with its full path.
  tl::expected<void, CoreError> listed(std::string_view folder, const DirListing& listing);
  // The same for a listing of bare names, joined onto `folder` as the
  // walk goes: each counts its name, the folder's path and a separator.
  tl::expected<void, CoreError> listed_names(std::string_view folder, std::size_t count, std::uint64_t name_bytes);

 private:
  tl::expected<void, CoreError> add(std::string_view folder, std::uint64_t count, std::uint64_t path_bytes);

  std::uint64_t entries_ = 0;
  std::uint64_t path_bytes_ = 0;
};

}  // namespace qor
