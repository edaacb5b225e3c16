#include "sync/sync_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "qor/base/text.hpp"
#include "qor/fs/local_fs.hpp"
#include "qor/sync/sync_manager.hpp"
#include "qor/transfer/file_stream.hpp"

namespace qor {

std::int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

std::string format1(std::string_view pattern, std::string_view a) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, a);
  return out;
}
std::string format2(std::string_view pattern, std::string_view a, std::string_view b) {
  return format1(format1(pattern, a), b);
}

bool contains_lower(const std::string& text, std::string_view word) {
  return to_lower(text).find(word) != std::string::npos;
}

std::string join_sync_path(const FsEndpoint& side, const std::string& root, std::string_view relative) {
  std::string out = root;
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t slash = relative.find('/', i);
    if (slash == std::string_view::npos) slash = relative.size();
    out = endpoint_join(side, out, relative.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

std::string parent_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}
std::string name_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

bool own_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".qorsync";
  return name.size() > kSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

WorkingNames working_names(const FsEndpoint& dest, const std::string& dest_root, std::string_view relative) {
  std::string folder = join_sync_path(dest, dest_root, parent_of(relative));
  std::string temp = endpoint_join(dest, folder, "." + name_of(relative) + ".qorsync");
  return {std::move(folder), std::move(temp)};
}

ScanEntry scan_entry_of(const FsEntry& entry) {
  if (entry.kind == FsEntryKind::Dir) return ScanEntry{0, 0, true};
  return ScanEntry{entry.size, entry.modified.value_or(0), false, entry.mode};
}

tl::expected<ScanEntry, CoreError> settle_local_working(const std::string& temp, std::int64_t mtime,
                                                        const std::string* dest) {
  struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  (void)::utimensat(AT_FDCWD, temp.c_str(), times, 0);
  auto seen = local_stat(temp);
  if (!seen && seen.error().kind() == CoreError::Kind::NotFound) {
    return tl::unexpected(CoreError::internal("file vanished after writing"));
  }
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (dest && std::rename(temp.c_str(), dest->c_str()) != 0) return tl::unexpected(fs_io_error(errno, temp));
  return scan_entry_of(*seen);
}

CoreError copy_failure(const std::string& text) {
  return contains_lower(text, "connection") || contains_lower(text, "channel") ? CoreError::connection(text)
                                                                                : CoreError::io(text);
}

Probed probed(const tl::expected<FsEntry, CoreError>& entry) {
  if (entry) return std::optional<ScanEntry>(scan_entry_of(*entry));
  const CoreError& error = entry.error();
  if (error.kind() == CoreError::Kind::NotFound) return std::optional<ScanEntry>();
  if (sync_error_is_connection_lost(error)) return tl::unexpected(error);
  const std::string text = error.message();
  if (contains_lower(text, "no such file") || contains_lower(text, "not found") || contains_lower(text, "cannot find")) {
    return std::optional<ScanEntry>();
  }
  return tl::unexpected(error);
}

Probed probed_remote(const SftpResult<SftpAttributes>& attributes, const std::string& path) {
  if (!attributes) return probed(tl::unexpected(fs_sftp_error(attributes.error(), path)));
  return probed(fs_entry_from_sftp_attrs(remote_file_name(path), path, *attributes));
}

}  // namespace qor
