#pragma once

// The file operations of the panes on either side: this computer (its
// calls run on the blocking pool) or an open SFTP session (requests on its
// client). Every error names the path it arose at: the local side through
// fs_io_error, the SFTP side through fs_sftp_error.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/base/paths.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/sftp/sftp_client.hpp"

namespace qor {

class BlockingPool;
class TreeWalk;

// One request's side: the local disk (no client) or a shared reference to
// an open SFTP client, held while the operation runs.
struct ResolvedEndpoint {
  std::shared_ptr<SftpClient> sftp;
  bool is_local() const noexcept { return sftp == nullptr; }
};

template <class T>
using FsResult = tl::expected<T, CoreError>;

// Not found and permission denied get the same endings as on the local
// side; time-outs and transport failures are connection errors.
CoreError fs_sftp_error(const SftpError& error, std::string_view path);

// An entry from the attributes of a NAME or ATTRS reply.
FsEntry fs_entry_from_sftp_attrs(std::string name, std::string path, const SftpAttributes& attributes);

// Why a delete of `path` is refused, by where what it names stands
// (PathJudge): the top level, the home folder, or a folder that holds it.
// A move that deletes its source is a delete, and is refused the same way.
std::optional<CoreError> delete_refusal(std::string_view path, PathReach reach);

// How a path's final link is taken when asking what the path names: a
// delete removes the link itself; a copy or a mirror goes through it.
enum class FinalLink { Kept, Followed };

struct JudgedPath {
  // Absolute, every link on the way resolved (the last as asked).
  std::string named;
  PathReach reach;
};

// Tells what paths name on one side, as the side itself resolves them
// (the server's REALPATH on a host, realpath here), and where that stands
// against the side's top level and home folder. A relative path on a host
// starts in its home folder, where the session starts; on this computer
// one is refused, since only the engine's working folder would complete
// it. The host's home folder is asked for once per judge.
class PathJudge {
 public:
  PathJudge(BlockingPool& pool, ResolvedEndpoint side) : pool_(pool), side_(std::move(side)) {}

  asio::awaitable<FsResult<JudgedPath>> judge(std::string path, FinalLink last);

 private:
  asio::awaitable<FsResult<std::string>> remote_home();
  // REALPATH of `named`, or of the deepest folder above it that resolves,
  // with the rest as written.
  asio::awaitable<FsResult<std::string>> remote_resolved(const std::string& named, std::string_view asked);

  BlockingPool& pool_;
  ResolvedEndpoint side_;
  std::optional<std::string> home_;
};

class FsOps {
 public:
  explicit FsOps(BlockingPool& pool) : pool_(pool) {}

  asio::awaitable<FsResult<DirListing>> list_dir(const ResolvedEndpoint& side, std::string path);
  asio::awaitable<FsResult<FsEntry>> stat(const ResolvedEndpoint& side, std::string path);
  asio::awaitable<FsResult<FsEntry>> lstat(const ResolvedEndpoint& side, std::string path);
  asio::awaitable<FsResult<bool>> exists(const ResolvedEndpoint& side, std::string path);
  asio::awaitable<FsResult<std::string>> home(const ResolvedEndpoint& side);
  asio::awaitable<FsResult<void>> create_dir(const ResolvedEndpoint& side, std::string path);
  // Refuses a path where anything stands: "<path> already exists".
  asio::awaitable<FsResult<void>> create_file(const ResolvedEndpoint& side, std::string path);
  // Refuses an existing destination: "<to> already exists".
  asio::awaitable<FsResult<void>> rename_new(const ResolvedEndpoint& side, std::string from, std::string to);
  // Removes what the path names by its text (lexical_path), never the top
  // level as a whole; on a host a relative path must name something inside
  // the folder the session starts in.
  asio::awaitable<FsResult<void>> remove_tree(const ResolvedEndpoint& side, std::string path, bool recursive);
  // The text the link at `path` holds (where it points), unresolved.
  asio::awaitable<FsResult<std::string>> read_link(const ResolvedEndpoint& side, std::string path);
  // Sets the mode of a file the caller made (a transfer's destination):
  // one SETSTAT, which follows a link.
  asio::awaitable<FsResult<void>> set_permissions(const ResolvedEndpoint& side, std::string path, std::uint32_t mode);
  // The user's changes to an item's own mode and owner. A link is changed
  // itself, through lsetstat@openssh.com, and never through its target;
  // where the server cannot do that the change is refused.
  asio::awaitable<FsResult<void>> set_item_permissions(const ResolvedEndpoint& side, std::string path,
                                                       std::uint32_t mode);
  asio::awaitable<FsResult<void>> set_owner(const ResolvedEndpoint& side, std::string path,
                                            std::optional<std::uint32_t> uid, std::optional<std::uint32_t> gid);

 private:
  asio::awaitable<FsResult<void>> remove_remote(SftpClient& client, std::string path, bool recursive,
                                                TreeWalk& tree, std::size_t depth);
  // SETSTAT of `attributes` on the item itself: LSTAT first, and a link
  // goes through lsetstat or is refused with `what` ("permissions").
  asio::awaitable<FsResult<void>> set_own_attributes(SftpClient& client, const std::string& path,
                                                     const SftpAttributes& own, SftpAttributes attributes,
                                                     std::string_view what);

  BlockingPool& pool_;
};

}  // namespace qor
