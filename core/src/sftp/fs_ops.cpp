#include "qor/sftp/fs_ops.hpp"

#include "qor/fs/local_fs.hpp"
#include "qor/fs/tree_walk.hpp"
#include "qor/runtime/runtime.hpp"

#include <algorithm>

namespace qor {
namespace {

FsEntryKind kind_of_permissions(const std::optional<std::uint32_t>& permissions) {
  if (!permissions) return FsEntryKind::Other;
  switch (*permissions & 0xF000) {
    case 0x4000:
      return FsEntryKind::Dir;
    case 0x8000:
      return FsEntryKind::File;
    case 0xA000:
      return FsEntryKind::Symlink;
    default:
      return FsEntryKind::Other;
  }
}

CoreError refused_delete(std::string_view path, std::string_view why) {
  return CoreError::invalid_input(std::string(path) + ": " + std::string(why));
}

}  // namespace

std::optional<CoreError> delete_refusal(std::string_view path, PathReach reach) {
  switch (reach) {
    case PathReach::Top:
      return refused_delete(path, "the top level cannot be deleted");
    case PathReach::Home:
      return refused_delete(path, "the home folder cannot be deleted");
    case PathReach::HoldsHome:
      return refused_delete(path, "it holds the home folder, which cannot be deleted");
    case PathReach::Inside:
      break;
  }
  return std::nullopt;
}

asio::awaitable<FsResult<JudgedPath>> PathJudge::judge(std::string path, FinalLink last) {
  const bool follow = last == FinalLink::Followed;
  if (side_.is_local()) {
    auto work = [path, follow]() -> FsResult<JudgedPath> {
      auto named = local_named_path(path, follow);
      if (!named) return tl::unexpected(std::move(named.error()));
      const auto home = local_named_home();
      const PathReach reach = path_reach(*named, home ? std::optional<std::string_view>(*home) : std::nullopt);
      return JudgedPath{std::move(*named), reach};
    };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto home = co_await remote_home();
  if (!home) co_return tl::unexpected(std::move(home.error()));
  const bool relative = path.empty() || path.front() != '/';
  const std::string full = relative ? remote_join(*home, path) : path;
  FsResult<std::string> named;
  if (follow) {
    // What a listing of the path shows is what the server makes of it,
    // which through a link and then ".." is not what the text says.
    auto asked = co_await side_.sftp->realpath(full);
    if (asked) {
      named = lexical_path(*asked);
    } else {
      named = co_await remote_resolved(lexical_path(full), path);
    }
  } else {
    const std::string text = lexical_path(full);
    if (text == "/") {
      named = text;
    } else {
      auto parent = co_await remote_resolved(*remote_parent(text), path);
      if (!parent) co_return tl::unexpected(std::move(parent.error()));
      named = remote_join(*parent, remote_file_name(text));
    }
  }
  if (!named) co_return tl::unexpected(std::move(named.error()));
  const PathReach reach = path_reach(*named, *home);
  co_return JudgedPath{std::move(*named), reach};
}

asio::awaitable<FsResult<std::string>> PathJudge::remote_home() {
  if (!home_) {
    auto found = co_await side_.sftp->realpath(".");
    if (!found) co_return tl::unexpected(fs_sftp_error(found.error(), "home folder"));
    home_ = lexical_path(*found);
  }
  co_return *home_;
}

asio::awaitable<FsResult<std::string>> PathJudge::remote_resolved(const std::string& named, std::string_view asked) {
  std::string head = named;
  std::string tail;
  for (;;) {
    auto resolved = co_await side_.sftp->realpath(head);
    if (resolved) co_return tail.empty() ? lexical_path(*resolved) : remote_join(lexical_path(*resolved), tail);
    // A step that is missing or cannot be looked into is taken as
    // written; a server that did not answer says nothing of the path.
    auto parent = remote_parent(head);
    if (resolved.error().kind != SftpError::Kind::Status || !parent)
      co_return tl::unexpected(fs_sftp_error(resolved.error(), asked));
    const std::string name = remote_file_name(head);
    tail = tail.empty() ? name : name + "/" + tail;
    head = std::move(*parent);
  }
}

CoreError fs_sftp_error(const SftpError& error, std::string_view path) {
  const std::string prefix = std::string(path) + ": ";
  switch (error.kind) {
    case SftpError::Kind::Status:
      if (error.status == kSftpNoSuchFile) return CoreError::not_found(prefix + "no such file or folder");
      if (error.status == kSftpPermissionDenied) return CoreError::invalid_input(prefix + "permission denied");
      return CoreError::invalid_input(prefix + error.text);
    case SftpError::Kind::Limit:
      return CoreError::invalid_input(prefix + error.text);
    default:
      return CoreError::connection(prefix + error.message());
  }
}

FsEntry fs_entry_from_sftp_attrs(std::string name, std::string path, const SftpAttributes& attributes) {
  FsEntry entry;
  entry.hidden = !name.empty() && name.front() == '.';
  entry.name = std::move(name);
  entry.path = std::move(path);
  entry.kind = kind_of_permissions(attributes.permissions);
  entry.size = attributes.size.value_or(0);
  if (attributes.mtime) entry.modified = *attributes.mtime;
  if (attributes.permissions) entry.mode = *attributes.permissions & 0xFFF;
  entry.uid = attributes.uid;
  entry.gid = attributes.gid;
  return entry;
}

asio::awaitable<FsResult<DirListing>> FsOps::list_dir(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path] { return local_list_dir(path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  SftpClient& client = *side.sftp;
  // The folder is opened by the name asked for, right behind the question
  // of what that name resolves to: the server answers both about the same
  // folder, in one round trip rather than two.
  auto asked = co_await client.send_realpath(path);
  if (!asked) co_return tl::unexpected(fs_sftp_error(asked.error(), path));
  auto names = co_await client.read_dir(path);
  auto canonical = co_await client.resolved(std::move(*asked));
  if (!canonical) co_return tl::unexpected(fs_sftp_error(canonical.error(), path));
  if (!names) co_return tl::unexpected(fs_sftp_error(names.error(), *canonical));
  DirListing listing;
  listing.path = *canonical;
  listing.parent = remote_parent(listing.path);
  listing.entries.reserve(names->size());
  for (SftpName& name : *names) {
    if (name.name == "." || name.name == "..") continue;
    std::string child = remote_join(listing.path, name.name);
    FsEntry entry = fs_entry_from_sftp_attrs(std::move(name.name), std::move(child), name.attributes);
    if (entry.kind == FsEntryKind::Symlink) {
      // A broken or refused link stays in the list, not marked as a folder.
      auto target = co_await client.stat(entry.path);
      entry.link_to_dir = target && target->permissions && (*target->permissions & 0xF000) == 0x4000;
      // A link to a file shows the file's size, as on this computer's side,
      // not the length of the text the link holds.
      if (target && target->size && kind_of_permissions(target->permissions) == FsEntryKind::File)
        entry.size = *target->size;
    }
    listing.entries.push_back(std::move(entry));
  }
  co_return listing;
}

asio::awaitable<FsResult<FsEntry>> FsOps::stat(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path] { return local_stat(path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto attributes = co_await side.sftp->stat(path);
  if (!attributes) co_return tl::unexpected(fs_sftp_error(attributes.error(), path));
  co_return fs_entry_from_sftp_attrs(remote_file_name(path), path, *attributes);
}

asio::awaitable<FsResult<FsEntry>> FsOps::lstat(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path] { return local_lstat(path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto attributes = co_await side.sftp->lstat(path);
  if (!attributes) co_return tl::unexpected(fs_sftp_error(attributes.error(), path));
  co_return fs_entry_from_sftp_attrs(remote_file_name(path), path, *attributes);
}

asio::awaitable<FsResult<bool>> FsOps::exists(const ResolvedEndpoint& side, std::string path) {
  auto entry = co_await stat(side, std::move(path));
  if (entry) co_return true;
  if (entry.error().kind() == CoreError::Kind::NotFound) co_return false;
  co_return tl::unexpected(std::move(entry.error()));
}

asio::awaitable<FsResult<std::string>> FsOps::home(const ResolvedEndpoint& side) {
  if (side.is_local()) co_return local_home();
  auto canonical = co_await side.sftp->realpath(".");
  if (!canonical) co_return tl::unexpected(fs_sftp_error(canonical.error(), "home folder"));
  co_return std::move(*canonical);
}

asio::awaitable<FsResult<void>> FsOps::create_dir(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path] { return local_create_dir(path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto made = co_await side.sftp->mkdir(path);
  if (!made) co_return tl::unexpected(fs_sftp_error(made.error(), path));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FsOps::create_file(const ResolvedEndpoint& side, std::string path) {
  auto present = co_await exists(side, path);
  if (!present) co_return tl::unexpected(std::move(present.error()));
  if (*present) co_return tl::unexpected(CoreError::invalid_input(path + " already exists"));
  if (side.is_local()) {
    auto work = [path] { return local_create_file(path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  // Exclusive: a file that appeared since the check is refused by the
  // server rather than emptied.
  auto handle = co_await side.sftp->open(path, kSftpWrite | kSftpCreate | kSftpExclusive);
  if (!handle) co_return tl::unexpected(fs_sftp_error(handle.error(), path));
  auto closed = co_await side.sftp->close(*handle);
  if (!closed) co_return tl::unexpected(CoreError::invalid_input(path + ": " + closed.error().message()));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FsOps::rename_new(const ResolvedEndpoint& side, std::string from, std::string to) {
  auto present = co_await exists(side, to);
  if (!present) co_return tl::unexpected(std::move(present.error()));
  if (*present) co_return tl::unexpected(CoreError::invalid_input(to + " already exists"));
  if (side.is_local()) {
    auto work = [from, to] { return local_rename(from, to); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  // Version 3's RENAME: OpenSSH's server refuses an existing destination.
  auto renamed = co_await side.sftp->rename(from, to);
  if (!renamed) co_return tl::unexpected(fs_sftp_error(renamed.error(), from));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FsOps::remove_tree(const ResolvedEndpoint& side, std::string path, bool recursive) {
  if (side.is_local())
    {
    auto work = [path, recursive] { return local_remove_tree(path, recursive); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  // As on this computer, judged and removed as what the text names, and
  // the top level never as a whole. A relative path that names the folder
  // the session starts in, or one above it, is refused too: the caller
  // that knows that folder makes such a path absolute first.
  const std::string named = lexical_path(path);
  if (named == "/") co_return tl::unexpected(refused_delete(path, "the top level cannot be deleted"));
  if (named == "." || named == ".." || named.rfind("../", 0) == 0) {
    co_return tl::unexpected(refused_delete(path, "the home folder cannot be deleted"));
  }
  TreeWalk tree;
  co_return co_await remove_remote(*side.sftp, named, recursive, tree, 0);
}

// Links are removed as items of their own, never followed: only what LSTAT
// calls a folder is listed and emptied.
asio::awaitable<FsResult<void>> FsOps::remove_remote(SftpClient& client, std::string path, bool recursive,
                                                     TreeWalk& tree, std::size_t depth) {
  auto own = co_await client.lstat(path);
  if (!own) co_return tl::unexpected(fs_sftp_error(own.error(), path));
  if (kind_of_permissions(own->permissions) != FsEntryKind::Dir) {
    auto removed = co_await client.remove(path);
    if (!removed) co_return tl::unexpected(fs_sftp_error(removed.error(), path));
    co_return FsResult<void>();
  }
  if (recursive) {
    if (auto within = tree.enter(path, depth); !within) co_return within;
    auto names = co_await client.read_dir(path);
    if (!names) co_return tl::unexpected(fs_sftp_error(names.error(), path));
    std::uint64_t name_bytes = 0;
    for (const SftpName& name : *names) name_bytes += name.name.size();
    if (auto within = tree.listed_names(path, names->size(), name_bytes); !within) co_return within;
    for (const SftpName& name : *names) {
      if (name.name == "." || name.name == ".." || name.name.find('/') != std::string::npos) continue;
      auto child = co_await remove_remote(client, remote_join(path, name.name), true, tree, depth + 1);
      if (!child) co_return child;
    }
  }
  auto removed = co_await client.rmdir(path);
  if (!removed) co_return tl::unexpected(fs_sftp_error(removed.error(), path));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FsOps::set_permissions(const ResolvedEndpoint& side, std::string path,
                                                       std::uint32_t mode) {
  if (side.is_local()) co_return tl::unexpected(CoreError::invalid_input(std::string(kLocalChmodRefused)));
  SftpAttributes attributes;
  attributes.permissions = mode & 0xFFF;
  auto set = co_await side.sftp->setstat(path, attributes);
  if (!set) co_return tl::unexpected(fs_sftp_error(set.error(), path));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FsOps::set_item_permissions(const ResolvedEndpoint& side, std::string path,
                                                            std::uint32_t mode) {
  if (side.is_local()) co_return tl::unexpected(CoreError::invalid_input(std::string(kLocalChmodRefused)));
  auto own = co_await side.sftp->lstat(path);
  if (!own) co_return tl::unexpected(fs_sftp_error(own.error(), path));
  SftpAttributes attributes;
  attributes.permissions = mode & 0xFFF;
  co_return co_await set_own_attributes(*side.sftp, path, *own, attributes, "permissions");
}

asio::awaitable<FsResult<void>> FsOps::set_owner(const ResolvedEndpoint& side, std::string path,
                                                 std::optional<std::uint32_t> uid, std::optional<std::uint32_t> gid) {
  if (side.is_local()) co_return tl::unexpected(CoreError::invalid_input(std::string(kLocalChownRefused)));
  auto current = co_await side.sftp->lstat(path);
  if (!current) co_return tl::unexpected(fs_sftp_error(current.error(), path));
  // An id the server did not report is never guessed: 0 would hand the
  // path to root.
  const auto owner = uid ? uid : current->uid;
  const auto group = gid ? gid : current->gid;
  if (!owner || !group)
    co_return tl::unexpected(CoreError::invalid_input(path + ": the server did not report the current owner and group"));
  SftpAttributes attributes;
  attributes.uid = owner;
  attributes.gid = group;
  co_return co_await set_own_attributes(*side.sftp, path, *current, attributes, "owner");
}

// SETSTAT follows a link, so on a link it would change the target while the
// link's row stayed as it was. Servers that cannot change a link itself (no
// lsetstat, or a system whose links have no mode of their own, as Linux)
// get a refusal that says so, and the target keeps what it had.
asio::awaitable<FsResult<void>> FsOps::set_own_attributes(SftpClient& client, const std::string& path,
                                                          const SftpAttributes& own, SftpAttributes attributes,
                                                          std::string_view what) {
  if (kind_of_permissions(own.permissions) != FsEntryKind::Symlink) {
    auto set = co_await client.setstat(path, std::move(attributes));
    if (!set) co_return tl::unexpected(fs_sftp_error(set.error(), path));
    co_return FsResult<void>();
  }
  auto set = co_await client.lsetstat(path, std::move(attributes));
  if (set) co_return FsResult<void>();
  const SftpError& failed = set.error();
  if (failed.kind != SftpError::Kind::Status || failed.status == kSftpNoSuchFile ||
      failed.status == kSftpPermissionDenied)
    co_return tl::unexpected(fs_sftp_error(failed, path));
  co_return tl::unexpected(CoreError::invalid_input(path + " is a link, and the server cannot change a link's own " +
                                                    std::string(what) + "; its target was left as it was"));
}

asio::awaitable<FsResult<std::string>> FsOps::read_link(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path] { return local_read_link(path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto target = co_await side.sftp->readlink(path);
  if (!target) co_return tl::unexpected(fs_sftp_error(target.error(), path));
  co_return std::move(*target);
}

}  // namespace qor
