#include "qor/fs/local_fs.hpp"

#include "qor/fs/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace qor {
namespace {

// Owner and group names, looked up once per id for a listing.
class NameCache {
 public:
  std::optional<std::string> user(uid_t uid) { return lookup(users_, uid, true); }
  std::optional<std::string> group(gid_t gid) { return lookup(groups_, gid, false); }

 private:
  static std::optional<std::string> lookup(std::map<std::uint32_t, std::optional<std::string>>& cache,
                                           std::uint32_t id, bool is_user) {
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    std::vector<char> buffer(16384);
    std::optional<std::string> name;
    if (is_user) {
      struct passwd entry{};
      struct passwd* found = nullptr;
      if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = found->pw_name;
    } else {
      struct group entry{};
      struct group* found = nullptr;
      if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = found->gr_name;
    }
    cache.emplace(id, name);
    return name;
  }

  std::map<std::uint32_t, std::optional<std::string>> users_;
  std::map<std::uint32_t, std::optional<std::string>> groups_;
};

FsEntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return FsEntryKind::Dir;
  if (S_ISREG(mode)) return FsEntryKind::File;
  if (S_ISLNK(mode)) return FsEntryKind::Symlink;
  return FsEntryKind::Other;
}

// `followed` describes what the path leads to, `own` the entry itself; a
// broken link has only its own.
FsEntry entry_from_metadata(std::string name, std::string path, const std::optional<struct stat>& followed,
                            const std::optional<struct stat>& own, NameCache& names) {
  FsEntry entry;
  entry.hidden = !name.empty() && name.front() == '.';
  entry.name = std::move(name);
  entry.path = std::move(path);
  const struct stat& described = followed ? *followed : *own;
  if (own && S_ISLNK(own->st_mode)) {
    entry.kind = FsEntryKind::Symlink;
    entry.link_to_dir = followed && S_ISDIR(followed->st_mode);
  } else {
    entry.kind = kind_of(described.st_mode);
  }
  entry.size = S_ISREG(described.st_mode) ? static_cast<std::uint64_t>(described.st_size) : 0;
  if (described.st_mtim.tv_sec >= 0) entry.modified = described.st_mtim.tv_sec;
  const struct stat& item = own ? *own : *followed;
  entry.mode = static_cast<std::uint32_t>(item.st_mode & 07777);
  entry.uid = item.st_uid;
  entry.gid = item.st_gid;
  entry.owner = names.user(item.st_uid);
  entry.group = names.group(item.st_gid);
  return entry;
}

std::optional<struct stat> stat_at(int dir, const char* name, int flags) {
  struct stat st{};
  if (::fstatat(dir, name, &st, flags) != 0) return std::nullopt;
  return st;
}

tl::unexpected<CoreError> fail(std::string_view path, int error_number = errno) {
  return tl::unexpected(fs_io_error(error_number, path));
}

CoreError not_a_full_path(std::string_view path) { return CoreError::invalid_input(std::string(path) + ": not a full path"); }

// `named` (absolute, as lexical_path gives it) with its links resolved as
// far as it exists; the steps past that are taken as written, since what
// does not exist holds no link.
std::string resolve_existing(const std::string& named) {
  std::string head = named;
  std::string tail;
  for (;;) {
    if (char* resolved = ::realpath(head.c_str(), nullptr)) {
      std::string out(resolved);
      std::free(resolved);
      return tail.empty() ? out : local_join(out, tail);
    }
    auto parent = local_parent(head);
    if (!parent) return named;
    const std::string name = local_file_name(head);
    tail = tail.empty() ? name : name + "/" + tail;
    head = std::move(*parent);
  }
}

CoreError already_exists(std::string_view path) { return CoreError::invalid_input(std::string(path) + " already exists"); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The names in a folder, read whole before anything in it is touched.
tl::expected<std::vector<std::string>, int> read_names(int dir_fd) {
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tl::unexpected(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return tl::unexpected(error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return tl::unexpected(error);
  return names;
}

// Empties the folder open as `dir_fd` (shown to the user as `shown`),
// depth first in the order the folder lists its entries, `depth` levels
// below where the removal began; stops at the first failure, which names
// the item, and where the tree goes past a walk's bounds.
tl::expected<void, CoreError> remove_contents(int dir_fd, const std::string& shown, TreeWalk& tree,
                                              std::size_t depth) {
  if (auto within = tree.enter(shown, depth); !within) return within;
  auto names = read_names(dir_fd);
  if (!names) return fail(shown, names.error());
  std::uint64_t name_bytes = 0;
  for (const std::string& name : *names) name_bytes += name.size();
  if (auto within = tree.listed_names(shown, names->size(), name_bytes); !within) return within;
  for (const std::string& name : *names) {
    const std::string child = local_join(shown, name);
    auto own = stat_at(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!own) return fail(child);
    if (!S_ISDIR(own->st_mode)) {
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail(child);
      continue;
    }
    // O_NOFOLLOW: a folder swapped for a link since the stat above is
    // refused, never entered.
    Fd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return fail(child);
    if (auto emptied = remove_contents(sub.get(), child, tree, depth + 1); !emptied) return emptied;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return fail(child);
  }
  return {};
}

}  // namespace

CoreError fs_io_error(int error_number, std::string_view path) {
  std::string text(path);
  switch (error_number) {
    case ENOENT:
      return CoreError::not_found(text + ": no such file or folder");
    case EACCES:
    case EPERM:
      return CoreError::invalid_input(text + ": permission denied");
    case EEXIST:
      return CoreError::invalid_input(text + ": already exists");
    default: {
      char buffer[256];
      const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
      text += ": " + std::string(message) + " (os error " + std::to_string(error_number) + ")";
      // This computer ran short, not the request: the same one may work later.
      // So did its disk.
      if (error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM || error_number == ENOBUFS ||
          error_number == ENOSPC || error_number == EDQUOT)
        return CoreError::io(std::move(text));
      return CoreError::invalid_input(std::move(text));
    }
  }
}

tl::expected<DirListing, CoreError> local_list_dir(const std::string& requested) {
  const std::string path = requested.empty() ? std::string("/") : requested;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(requested);
  DirListing listing;
  listing.path = resolved;
  std::free(resolved);
  listing.parent = local_parent(listing.path);

  Fd dir(::open(listing.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(requested);
  auto names = read_names(dir.get());
  if (!names) return fail(requested, names.error());
  NameCache cache;
  listing.entries.reserve(names->size());
  for (std::string& name : *names) {
    auto own = stat_at(dir.get(), name.c_str(), AT_SYMLINK_NOFOLLOW);
    auto followed = stat_at(dir.get(), name.c_str(), 0);
    // Gone since the folder was read.
    if (!own && !followed) continue;
    std::string path_of = local_join(listing.path, name);
    listing.entries.push_back(entry_from_metadata(std::move(name), std::move(path_of), followed, own, cache));
  }
  return listing;
}

tl::expected<FsEntry, CoreError> local_stat(const std::string& path) {
  auto followed = stat_at(AT_FDCWD, path.c_str(), 0);
  if (!followed) return fail(path);
  auto own = stat_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  NameCache cache;
  return entry_from_metadata(local_file_name(path), path, followed, own, cache);
}

tl::expected<FsEntry, CoreError> local_lstat(const std::string& path) {
  auto own = stat_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  if (!own) return fail(path);
  NameCache cache;
  FsEntry entry = entry_from_metadata(local_file_name(path), path, std::nullopt, own, cache);
  return entry;
}

tl::expected<bool, CoreError> local_exists(const std::string& path) {
  auto entry = local_stat(path);
  if (entry) return true;
  if (entry.error().kind() == CoreError::Kind::NotFound) return false;
  return tl::unexpected(std::move(entry.error()));
}

tl::expected<std::string, CoreError> local_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::string(found->pw_dir);
  return tl::unexpected(CoreError::internal("no home folder"));
}

tl::expected<std::string, CoreError> local_named_path(const std::string& path, bool follow_last) {
  if (path.empty()) return std::string("/");
  if (path.front() != '/') return tl::unexpected(not_a_full_path(path));
  if (follow_last) {
    // Through a link and then "..", the text and the system differ: what
    // a listing of the path shows is what the system makes of it.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      std::string out(resolved);
      std::free(resolved);
      return out;
    }
  }
  const std::string named = lexical_path(path);
  if (named == "/" || follow_last) return resolve_existing(named);
  return local_join(resolve_existing(*local_parent(named)), local_file_name(named));
}

std::optional<std::string> local_named_home() {
  auto home = local_home();
  if (!home || home->front() != '/') return std::nullopt;
  return resolve_existing(lexical_path(*home));
}

tl::expected<std::string, CoreError> local_read_link(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return fail(path);
  if (!S_ISLNK(own.st_mode)) return tl::unexpected(CoreError::invalid_input(path + " is not a link"));
  // A link may grow between the two calls: read until the text fits.
  std::vector<char> buffer(static_cast<std::size_t>(own.st_size) + 1);
  for (;;) {
    const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) return fail(path);
    if (static_cast<std::size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(got));
    buffer.resize(buffer.size() * 2);
  }
}

tl::expected<std::uint64_t, CoreError> local_free_bytes(const std::string& path) {
  struct statvfs disk {};
  if (::statvfs(path.c_str(), &disk) != 0) return fail(path);
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

tl::expected<void, CoreError> local_create_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail(path);
  return {};
}

tl::expected<void, CoreError> local_create_file(const std::string& path) {
  // O_EXCL: a file that appears after the caller's check is refused, not
  // emptied; a link standing at the path is refused too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return tl::unexpected(already_exists(path));
    return fail(path);
  }
  ::close(fd);
  return {};
}

tl::expected<void, CoreError> local_rename(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE: an entry that appears at `to` after the caller's
  // check stays, and the rename fails.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return tl::unexpected(already_exists(to));
    return fail(from);
  }
  return {};
}

tl::expected<void, CoreError> local_remove_tree(const std::string& requested, bool recursive) {
  // Judged and removed as what it names: "/home/ann/../.." is the top
  // level, which is never removed as a whole.
  if (!requested.empty() && requested.front() != '/') return tl::unexpected(not_a_full_path(requested));
  const std::string named = lexical_path(requested);
  if (requested.empty() || named == "/")
    return tl::unexpected(CoreError::invalid_input(requested + ": the top level cannot be deleted"));
  const std::string& path = named;
  auto own = stat_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  if (!own) return fail(path);
  if (!S_ISDIR(own->st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(path);
    return {};
  }
  if (recursive) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return fail(path);
    struct stat opened{};
    if (::fstat(dir.get(), &opened) != 0) return fail(path);
    // Another folder put in its place since the stat: not this tree.
    if (opened.st_dev != own->st_dev || opened.st_ino != own->st_ino) return fail(path, ENOENT);
    TreeWalk tree;
    if (auto emptied = remove_contents(dir.get(), path, tree, 0); !emptied) return emptied;
  }
  if (::rmdir(path.c_str()) != 0) return fail(path);
  return {};
}

}  // namespace qor
