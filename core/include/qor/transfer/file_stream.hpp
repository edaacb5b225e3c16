#pragma once

// The file steps of a copy on either side: opening a file to read from or
// write to at an offset, and the small operations around a copy (removing,
// putting a finished file in place, a free name, a folder tree, a time).
// Local calls run on the blocking pool; remote ones are SFTP requests.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/sftp/fs_ops.hpp"

namespace qor {

class BlockingPool;
class FileSteps;

// Stream failures are plain text; the copy says what it was doing.
using StreamResult = tl::expected<void, std::string>;

// The size of a copy's blocks where neither side asks for another.
inline constexpr std::size_t kCopyChunk = 256 * 1024;

// One block of a copy: `length` bytes at `at` in `buffer`. A reader that
// can leaves free bytes in front of the data, where a writer that frames
// its requests puts the framing instead of copying the data once more.
struct CopyBlock {
  std::string buffer;
  std::size_t at = 0;
  std::size_t length = 0;
  std::string_view data() const { return std::string_view(buffer).substr(at, length); }
};

// A reader is read either with read() or with read_block(), not both.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The next bytes; empty at the end.
  virtual asio::awaitable<tl::expected<std::string, std::string>> read() = 0;
  // The next block of at most `size` bytes, with `room` free bytes in
  // front where the reader can; empty at the end. The default reads with
  // read() and leaves no room.
  virtual asio::awaitable<tl::expected<CopyBlock, std::string>> read_block(std::size_t room, std::size_t size);
  virtual asio::awaitable<void> close() = 0;
};

// A written file closed and then put at its name: the close's outcome, and
// the placing's, which is tried only when the close went well.
struct ClosedAndPlaced {
  StreamResult closed;
  FsResult<void> placed;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual asio::awaitable<StreamResult> write(std::string data) = 0;
  // The blocks the writer takes best: their size, and the free bytes it
  // wants in front of each.
  virtual std::size_t block_size() const { return kCopyChunk; }
  virtual std::size_t block_room() const { return 0; }
  // Writes the block's data; the default copies it out for write().
  virtual asio::awaitable<StreamResult> write_block(CopyBlock block);
  // Waits for every write and closes the file.
  virtual asio::awaitable<StreamResult> shutdown() = 0;
  // Whether a failure came from writing the data rather than from the
  // close: a writer may hold its last block back until the close.
  virtual bool write_failed() const { return false; }
  // The system's error number of the last failure of a file on this
  // computer's disk (a full disk, say); 0 for none, and on a host.
  virtual int system_error() const { return 0; }
  // On this computer: shutdown(), then FileSteps::place_local's time and
  // rename. A local writer does all of it in one call on the pool, the
  // time set on the open file before its close.
  virtual asio::awaitable<ClosedAndPlaced> shutdown_and_place(FileSteps& steps, std::string partial,
                                                              std::string target, std::optional<std::int64_t> seconds);
};

// Decides between a copy's blocks whether it goes on (a pause or a cancel
// asked, a disk that filled up): asked before the first block and after
// each one written, with the bytes the target holds so far.
class CopyPace {
 public:
  virtual asio::awaitable<bool> go_on(std::uint64_t total) = 0;

 protected:
  ~CopyPace() = default;
};

// How a copy's blocks ended, with the bytes the target then holds; a
// failure in the stream's own words.
struct CopiedBlocks {
  enum class End : std::uint8_t { Whole, Stopped, ReadFailed, WriteFailed };
  End end = End::Whole;
  std::uint64_t total = 0;
  std::string error;
};

// The one loop of every copy: blocks from the reader to the writer, read
// straight into place as the writer takes them (on a host, the server's
// largest write with room in front for the request), the target holding
// `total` bytes at the start, until the reader's end, a failure, or the
// pace's stop. Closes neither side.
asio::awaitable<CopiedBlocks> copy_blocks(FileReader& reader, FileWriter& writer, std::uint64_t total,
                                          CopyPace* pace = nullptr);

// How many blocks a remote copy keeps in flight each way, per channel.
inline constexpr std::size_t kSftpDepth = 32;
inline constexpr std::size_t kSftpDepthPerLane = 16;
// Reads over several channels: each channel's window holds 8 of the largest
// blocks, and a half more in reserve keeps it full; more only waits in
// memory.
inline constexpr std::size_t kSftpReadDepthPerLane = 12;

// A file may grow a little while it is copied (a log being written to),
// so a read goes on past the size seen at its start, but only this far: a
// file whose reads never end (a device, a hostile server) must not fill the
// disk it is copied to. A sixteenth of the size, and a mebibyte more.
constexpr std::uint64_t growth_allowance(std::uint64_t size_seen) { return (1u << 20) + size_seen / 16; }
// The read's failure past that allowance.
inline constexpr std::string_view kGrewWhileCopied = "the file grew while it was copied";

// How open_write makes a file that is not there yet. The mode is the
// source's, so a copy is never readable by more people than its original
// (the side's umask still applies); set-id and sticky bits are not given.
// An exclusive create fails where anything already stands.
struct FileCreation {
  std::uint32_t mode = 0644;
  bool exclusive = false;
};

// The creation of a copy of a file whose mode is `source_mode`; a source
// whose mode is unknown gives an owner-only file.
inline FileCreation copy_creation(std::optional<std::uint32_t> source_mode, bool exclusive) {
  return FileCreation{source_mode.value_or(0600), exclusive};
}

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A fresh copy's start on a host: whether its target is there, and its
// partial file, made when the first name was free (then this copy's own,
// open for writing unless the create's answer was lost). `unconfirmed`
// names a file the create may have made when the look's answer was lost:
// if one stands there, it is empty. `failure` is the first error, which
// ends the copy after the rest is noted.
struct FreshPartial {
  bool target_there = false;
  std::optional<std::string> path;
  std::unique_ptr<FileWriter> writer;
  std::optional<std::string> unconfirmed;
  std::optional<CoreError> failure;
};

// What look_local finds: whether something stands at the target, and
// where a fresh partial file could go (or why no name was found); with
// nothing at the target, that file made already and its writer.
struct TargetLook {
  bool there = false;
  FsResult<std::string> partial;
  std::unique_ptr<FileWriter> writer;
};

// The name open_fresh creates for `target`.
std::string fresh_partial_name(std::string_view target, std::string_view suffix);

class FileSteps {
 public:
  explicit FileSteps(BlockingPool& pool) : pool_(pool) {}

  // `size_seen` is the size the file had when it was looked at: the
  // reader then fails with kGrewWhileCopied rather than go further past it
  // than growth_allowance(); without one it reads to the end, however far.
  // On a host, `more` are further clients on channels to the same server
  // that share the reading (one that cannot open the file is left out).
  asio::awaitable<FsResult<std::unique_ptr<FileReader>>> open_read(
      const ResolvedEndpoint& side, std::string path, std::uint64_t offset, std::optional<std::uint64_t> size_seen,
      std::vector<std::shared_ptr<SftpClient>> more = {});
  // Offset 0 creates or truncates; above 0 continues the file there. On a
  // host, `more` share the writing as they share reading; the blocks of a
  // failed write can then have landed out of order.
  asio::awaitable<FsResult<std::unique_ptr<FileWriter>>> open_write(
      const ResolvedEndpoint& side, std::string path, std::uint64_t offset,
      std::vector<std::shared_ptr<SftpClient>> more = {}, FileCreation creation = {});
  // On a host, in one round trip: the target's stat, a look at
  // "<target><suffix>" (cut as free_sibling cuts it) and its exclusive
  // create, sent together. A name that was taken is left as it was.
  asio::awaitable<FsResult<FreshPartial>> open_fresh(const ResolvedEndpoint& side, std::string target,
                                                     std::string_view suffix, FileCreation creation);
  asio::awaitable<FsResult<void>> remove_file(const ResolvedEndpoint& side, std::string path);
  // Fails when `to` exists on a host (SFTP version 3 renames never replace).
  asio::awaitable<FsResult<void>> rename(const ResolvedEndpoint& side, std::string from, std::string to);
  // Puts `partial` in place of `target`. On this computer one rename(2)
  // replaces it at once, and so does "posix-rename@openssh.com" on a host
  // that offers it; elsewhere the old file steps aside under a free
  // sibling name ending ".qorold" while the new one moves in, and comes back
  // if that fails; when it cannot come back either, the error says where it
  // is. A ".qorold" that was there before is never touched.
  asio::awaitable<FsResult<void>> replace_file(const ResolvedEndpoint& side, std::string partial, std::string target);
  // The first of "name", "name (1).ext", "name (2).ext", ... in `folder`
  // that nothing occupies and `taken` does not refuse.
  asio::awaitable<FsResult<std::string>> unique_name(const ResolvedEndpoint& side, std::string folder,
                                                     std::string name, std::function<bool(const std::string&)> taken);
  // The first of "<name><suffix>", "<name>.1<suffix>", "<name>.2<suffix>",
  // ... beside `target` where nothing stands (a link counts, followed or
  // not), the name cut so that it fits kMaxFileNameBytes. For the files a
  // copy makes for itself, so that it never writes over or deletes one that
  // is not its own.
  asio::awaitable<FsResult<std::string>> free_sibling(const ResolvedEndpoint& side, std::string target,
                                                      std::string_view suffix);
  // On this computer, in one call on the pool: whether something stands
  // at `target` (a link followed) and free_sibling's name beside it; when
  // nothing does, the partial file is made there as open_write makes a new
  // one (a create that fails leaves that to open_write).
  asio::awaitable<FsResult<TargetLook>> look_local(std::string target, std::string_view suffix,
                                                   FileCreation creation);
  // On this computer, in one call on the pool: the time set on a finished
  // partial file (a failure ignored), then the rename(2) that puts it in
  // place of `target`.
  asio::awaitable<FsResult<void>> place_local(std::string partial, std::string target,
                                              std::optional<std::int64_t> seconds);
  // Creates the folder and its missing parents.
  asio::awaitable<FsResult<void>> create_dir_all(const ResolvedEndpoint& side, std::string path);
  // Sets the modification (and access) time, in seconds, and on a host the
  // permission bits, in one request; either may be left out. This
  // computer's files keep the mode they were made with.
  asio::awaitable<FsResult<void>> set_attributes(const ResolvedEndpoint& side, std::string path,
                                                 std::optional<std::int64_t> seconds,
                                                 std::optional<std::uint32_t> mode);
  // The same where nothing waits on the outcome: on a host the request
  // goes out unanswered, and the next request on that session is handled
  // after it (a finished copy's times set on its partial file, then the
  // rename that puts it in place, in one round trip).
  asio::awaitable<void> send_attributes(const ResolvedEndpoint& side, std::string path,
                                        std::optional<std::int64_t> seconds, std::optional<std::uint32_t> mode);

 private:
  asio::awaitable<FsResult<std::unique_ptr<FileReader>>> open_unbounded(
      const ResolvedEndpoint& side, std::string path, std::uint64_t offset, std::uint64_t size_hint,
      std::vector<std::shared_ptr<SftpClient>> more);

  BlockingPool& pool_;
};

// Joins and splits on the side's own rules.
std::string endpoint_join(const FsEndpoint& side, std::string_view folder, std::string_view name);
std::string endpoint_file_name(const FsEndpoint& side, std::string_view path);
// The folder a path sits in: "/" on a host when it has none, "" locally.
std::string endpoint_parent(const FsEndpoint& side, std::string_view path);

}  // namespace qor
