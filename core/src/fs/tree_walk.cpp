#include "qor/fs/tree_walk.hpp"

#include <string>

namespace qor {
namespace {

tl::unexpected<CoreError> past(std::string_view folder, const std::string& limit) {
  return tl::unexpected(CoreError::invalid_input(std::string(folder) + ": the folder tree " + limit));
}

}  // namespace

tl::expected<void, CoreError> TreeWalk::enter(std::string_view folder, std::size_t depth) const {
  if (depth > kMaxTreeDepth) return past(folder, "goes more than " + std::to_string(kMaxTreeDepth) + " levels deep");
  return {};
}

tl::expected<void, CoreError> TreeWalk::listed(std::string_view folder, const DirListing& listing) {
  std::uint64_t bytes = 0;
  for (const FsEntry& entry : listing.entries) bytes += entry.path.size();
  return add(folder, listing.entries.size(), bytes);
}

tl::expected<void, CoreError> TreeWalk::listed_names(std::string_view folder, std::size_t count,
                                                     std::uint64_t name_bytes) {
  return add(folder, count, name_bytes + std::uint64_t{count} * (folder.size() + 1));
}

tl::expected<void, CoreError> TreeWalk::add(std::string_view folder, std::uint64_t count, std::uint64_t path_bytes) {
  entries_ += count;
  path_bytes_ += path_bytes;
  if (entries_ > kMaxTreeEntries) return past(folder, "holds more than " + std::to_string(kMaxTreeEntries) + " entries");
  if (path_bytes_ > kMaxTreePathBytes)
    return past(folder, "has more than " + std::to_string(kMaxTreePathBytes >> 20) + " MiB of paths");
  return {};
}

}  // namespace qor
