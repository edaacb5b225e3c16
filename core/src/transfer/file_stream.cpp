#include "qor/transfer/file_stream.hpp"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "qor/fs/local_fs.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/sftp/sftp_file_stream.hpp"

namespace qor {
namespace {

constexpr std::size_t kLocalChunk = kCopyChunk;
// A local file smaller than this is read with its open. Kept within the
// smallest block a host takes in one write, so the block needs no split.
constexpr std::uint64_t kReadWithOpen = 32 * 1024;
// A WRITE's framing in front of its data with a handle of OpenSSH's size
// (four bytes), the usual case.
constexpr std::size_t kFirstBlockRoom = 4 + 1 + 4 + 4 + 4 + 8 + 4;

std::string errno_text(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

// A descriptor closed with its owner; shared with the pool's calls.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports what close(2) said.
  int close_now() {
    if (fd < 0) return 0;
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// Reads `size` bytes at `offset` into a block with `room` free bytes
// before them; a short block at the end of the file.
tl::expected<CopyBlock, std::string> read_at(int fd, std::uint64_t offset, std::size_t room, std::size_t size) {
  CopyBlock block{std::string(room + size, '\0'), room, 0};
  while (block.length < size) {
    const ssize_t n = ::pread(fd, block.buffer.data() + room + block.length, size - block.length,
                              static_cast<off_t>(offset + block.length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno_text(errno));
    if (n == 0) break;
    block.length += static_cast<std::size_t>(n);
  }
  return block;
}

class LocalReader final : public FileReader {
 public:
  // Blocks read on the pool ahead of the copy, so the disk and the other
  // side's writes overlap.
  static constexpr std::size_t kAhead = 4;

  // The first block may have been read with the open (`first`, asked for
  // `first_length` bytes from `offset`).
  using Read = tl::expected<CopyBlock, std::string>;
  LocalReader(BlockingPool& pool, std::shared_ptr<Fd> fd, std::uint64_t offset, std::uint64_t size_hint,
              std::optional<Read> first = std::nullopt, std::size_t first_length = 0)
      : pool_(pool),
        fd_(std::move(fd)),
        offset_(offset + (first ? first_length : 0)),
        size_hint_(size_hint),
        first_(std::move(first)),
        first_length_(first_length) {}

  asio::awaitable<tl::expected<std::string, std::string>> read() override {
    if (first_) {
      auto block = take_first(0);
      if (!block) co_return tl::unexpected(std::move(block.error()));
      // What was read past the size seen goes with it; the next read
      // starts after it.
      block->buffer.resize(block->length);
      offset_ = offset_ - first_length_ + block->length;
      co_return std::move(block->buffer);
    }
    auto work = [fd = fd_, offset = offset_]() { return read_at(fd->fd, offset, 0, kLocalChunk); };
    auto block = co_await run_blocking(pool_, std::move(work));
    if (!block) co_return tl::unexpected(std::move(block.error()));
    offset_ += block->length;
    block->buffer.resize(block->length);
    co_return std::move(block->buffer);
  }

  asio::awaitable<tl::expected<CopyBlock, std::string>> read_block(std::size_t room, std::size_t size) override {
    if (ended_) co_return CopyBlock{};
    if (first_) co_return take_first(room);
    while (ahead_.size() < kAhead) {
      // Up to the size seen (when one was) and one byte past it, so that a
      // file that has not grown ends with that block: a small file is one
      // read of its own size, not several of a whole block.
      std::size_t length = size;
      const bool sized = size_hint_ > 0;
      if (sized && offset_ <= size_hint_) {
        length = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_hint_ - offset_ + 1));
      }
      auto [sender, receiver] = Ahead::channel();
      // Refused once the engine stops: the sender goes with it, and the
      // read below ends as dropped.
      (void)pool_.post([fd = fd_, offset = offset_, room, length, sender = std::move(sender)]() mutable {
        sender.send(read_at(fd->fd, offset, room, length));
      });
      ahead_.push_back(Pending{std::move(receiver), length});
      offset_ += length;
      // Past the size seen, one block at a time finds what it grew by.
      if (sized && offset_ > size_hint_) break;
    }
    auto next = std::move(ahead_.front());
    ahead_.pop_front();
    auto block = co_await next.outcome.recv();
    if (!block) {
      ended_ = true;
      co_return tl::unexpected(std::string("the read was dropped"));
    }
    // A short block is the end: what was read after it is dropped.
    if (!*block || (*block)->length < next.length) ended_ = true;
    co_return std::move(*block);
  }

  // A small file's only block, read beside its open before the writer's
  // room in front was known: moved to leave that room when it differs.
  Read take_first(std::size_t room) {
    Read block = std::move(*first_);
    first_.reset();
    if (!block || block->length < first_length_) ended_ = true;
    if (!block || block->at == room) return block;
    CopyBlock moved{std::string(room + block->length, '\0'), room, block->length};
    std::memcpy(moved.buffer.data() + room, block->buffer.data() + block->at, block->length);
    return moved;
  }

  asio::awaitable<void> close() override {
    // Reads still on the pool finish before the descriptor goes, so none
    // reads from a number the system has given out again.
    while (!ahead_.empty()) {
      (void)co_await ahead_.front().outcome.recv();
      ahead_.pop_front();
    }
    fd_->close_now();
  }

 private:
  using Ahead = OneShot<tl::expected<CopyBlock, std::string>>;
  struct Pending {
    Ahead::Receiver outcome;
    std::size_t length;
  };
  BlockingPool& pool_;
  std::shared_ptr<Fd> fd_;
  std::uint64_t offset_;
  std::uint64_t size_hint_;
  std::deque<Pending> ahead_;
  std::optional<Read> first_;
  std::size_t first_length_ = 0;
  bool ended_ = false;
};

struct timespec* both_times(struct timespec (&times)[2], std::int64_t seconds) {
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return times;
}

// A finished partial file put in place of its target.
FsResult<void> local_place(const std::string& partial, const std::string& target) {
  if (std::rename(partial.c_str(), target.c_str()) != 0) return tl::unexpected(fs_io_error(errno, partial));
  return {};
}

// Writes that run on the pool at the offset reached so far. A block
// shorter than a whole chunk (a small file's only one, or a file's last)
// waits to go with the next block or with the close: a small file then
// costs one call on the pool, not two.
class LocalWriter final : public FileWriter {
 public:
  LocalWriter(BlockingPool& pool, std::shared_ptr<Fd> fd, std::uint64_t offset)
      : pool_(pool), fd_(std::move(fd)), offset_(offset) {}

  asio::awaitable<StreamResult> write(std::string data) override {
    const std::size_t length = data.size();
    // Named first: g++ 12 destroys a braced temporary inside co_await twice.
    CopyBlock block{std::move(data), 0, length};
    co_return co_await write_block(std::move(block));
  }

  asio::awaitable<StreamResult> write_block(CopyBlock block) override {
    if (!held_ && block.length < kLocalChunk) {
      held_ = std::move(block);
      co_return StreamResult();
    }
    auto work = [fd = fd_, offset = offset_, held = std::exchange(held_, std::nullopt),
                 block = std::move(block)]() -> tl::expected<std::size_t, int> {
      std::size_t done = 0;
      if (held) {
        auto first = write_all(fd->fd, offset, held->data());
        if (!first) return first;
        done = *first;
      }
      auto second = write_all(fd->fd, offset + done, block.data());
      if (!second) return second;
      return done + *second;
    };
    auto written = co_await run_blocking(pool_, std::move(work));
    if (!written) co_return fail(written.error(), true);
    offset_ += *written;
    co_return StreamResult();
  }

  bool write_failed() const override { return write_failed_; }
  int system_error() const override { return system_error_; }

  asio::awaitable<ClosedAndPlaced> shutdown_and_place(FileSteps&, std::string partial, std::string target,
                                                      std::optional<std::int64_t> seconds) override {
    struct Outcome {
      // The system's error number of a failed last write, else of a failed
      // close.
      int write_error = 0;
      int close_error = 0;
      FsResult<void> placed;
    };
    // The block held back, the time, the close and the rename, in one call.
    // The time goes on the open file, after its last write, and a failure
    // to set it leaves the copy as done.
    auto work = [fd = fd_, offset = offset_, held = std::exchange(held_, std::nullopt), partial = std::move(partial),
                 target = std::move(target), seconds]() -> Outcome {
      Outcome outcome;
      if (held) {
        auto written = write_all(fd->fd, offset, held->data());
        if (!written) outcome.write_error = written.error();
      }
      if (outcome.write_error == 0 && seconds) {
        struct timespec times[2];
        (void)::futimens(fd->fd, both_times(times, *seconds));
      }
      const int error_number = fd->close_now();
      if (outcome.write_error == 0) outcome.close_error = error_number;
      if (outcome.write_error == 0 && error_number == 0) outcome.placed = local_place(partial, target);
      return outcome;
    };
    auto outcome = co_await run_blocking(pool_, std::move(work));
    if (outcome.write_error != 0) co_return ClosedAndPlaced{fail(outcome.write_error, true), FsResult<void>()};
    if (outcome.close_error != 0) co_return ClosedAndPlaced{fail(outcome.close_error, false), FsResult<void>()};
    co_return ClosedAndPlaced{StreamResult(), std::move(outcome.placed)};
  }

  asio::awaitable<StreamResult> shutdown() override {
    if (!held_) {
      const int error_number = fd_->close_now();
      if (error_number != 0) co_return fail(error_number, false);
      co_return StreamResult();
    }
    // The block held back and the close, in one call.
    auto work = [fd = fd_, offset = offset_, held = std::exchange(held_, std::nullopt)]() -> std::pair<int, int> {
      auto written = write_all(fd->fd, offset, held->data());
      const int error_number = fd->close_now();
      return {written ? 0 : written.error(), error_number};
    };
    auto [write_error, close_error] = co_await run_blocking(pool_, std::move(work));
    if (write_error != 0) co_return fail(write_error, true);
    if (close_error != 0) co_return fail(close_error, false);
    co_return StreamResult();
  }

 private:
  static tl::expected<std::size_t, int> write_all(int fd, std::uint64_t offset, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tl::unexpected(errno);
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  StreamResult fail(int error_number, bool writing) {
    system_error_ = error_number;
    if (writing) write_failed_ = true;
    return tl::unexpected(errno_text(error_number));
  }

  BlockingPool& pool_;
  std::shared_ptr<Fd> fd_;
  std::uint64_t offset_;
  std::optional<CopyBlock> held_;
  bool write_failed_ = false;
  int system_error_ = 0;
};

class RemoteReader final : public FileReader {
 public:
  RemoteReader(std::vector<SftpLane> lanes, std::uint64_t offset, std::uint64_t size_hint)
      : lanes_(lanes),
        ahead_(std::move(lanes), offset, size_hint,
               lanes_.size() == 1 ? kSftpDepth : kSftpReadDepthPerLane * lanes_.size()) {}

  // The first reads go out at once, beside whatever the copy does next.
  asio::awaitable<void> start() { co_await ahead_.start(); }

  asio::awaitable<tl::expected<std::string, std::string>> read() override {
    auto data = co_await ahead_.next();
    if (!data) co_return tl::unexpected(data.error().message());
    co_return std::move(*data);
  }

  asio::awaitable<void> close() override {
    if (closed_) co_return;
    closed_ = true;
    co_await ahead_.drain();
    // Nothing depends on a read handle's close: it goes out unanswered, and
    // what the copy asks next on the session is handled after it.
    for (const auto& lane : lanes_) (void)co_await lane.client->send_close(lane.handle);
  }

 private:
  std::vector<SftpLane> lanes_;
  SftpReadAhead ahead_;
  bool closed_ = false;
};

class RemoteWriter final : public FileWriter {
 public:
  RemoteWriter(asio::any_io_executor executor, std::vector<SftpLane> lanes, std::uint64_t offset)
      : lanes_(lanes),
        behind_(std::move(executor), std::move(lanes), offset,
                lanes_.size() == 1 ? kSftpDepth : kSftpDepthPerLane * lanes_.size()) {}

  asio::awaitable<StreamResult> write(std::string data) override {
    auto written = co_await behind_.write(std::move(data));
    if (!written) co_return tl::unexpected(written.error().message());
    co_return StreamResult();
  }

  std::size_t block_size() const override { return behind_.block(); }
  std::size_t block_room() const override { return behind_.room(); }

  asio::awaitable<StreamResult> write_block(CopyBlock block) override {
    if (block.at < behind_.room() || block.length > behind_.block()) co_return co_await FileWriter::write_block(std::move(block));
    auto written = co_await behind_.write_block(std::move(block.buffer), block.at, block.length);
    if (!written) co_return tl::unexpected(written.error().message());
    co_return StreamResult();
  }

  asio::awaitable<StreamResult> shutdown() override {
    if (closed_) co_return StreamResult();
    closed_ = true;
    auto closed = co_await behind_.close();
    if (!closed) co_return tl::unexpected(closed.error().message());
    co_return StreamResult();
  }

 private:
  std::vector<SftpLane> lanes_;
  SftpWriteBehind behind_;
  bool closed_ = false;
};

// Hands on what the reader it wraps reads, until the file would go past
// `limit`: the bytes that would are never handed on, and the read fails.
class BoundedReader final : public FileReader {
 public:
  BoundedReader(std::unique_ptr<FileReader> inner, std::uint64_t offset, std::uint64_t size_seen)
      : inner_(std::move(inner)), at_(offset), size_seen_(size_seen), limit_(size_seen + growth_allowance(size_seen)) {}

  asio::awaitable<tl::expected<std::string, std::string>> read() override {
    if (failed_) co_return tl::unexpected(grew());
    auto data = co_await inner_->read();
    if (data && !take(data->size())) co_return tl::unexpected(grew());
    co_return data;
  }

  asio::awaitable<tl::expected<CopyBlock, std::string>> read_block(std::size_t room, std::size_t size) override {
    if (failed_) co_return tl::unexpected(grew());
    auto block = co_await inner_->read_block(room, size);
    if (block && !take(block->length)) co_return tl::unexpected(grew());
    co_return block;
  }

  asio::awaitable<void> close() override { co_await inner_->close(); }

 private:
  bool take(std::size_t count) {
    if (at_ > limit_ || count > limit_ - at_) {
      failed_ = true;
      return false;
    }
    at_ += count;
    return true;
  }
  std::string grew() const {
    return std::string(kGrewWhileCopied) + " (it had " + std::to_string(size_seen_) +
           " bytes when the copy began, and its reads went on past " + std::to_string(limit_) + ")";
  }

  std::unique_ptr<FileReader> inner_;
  std::uint64_t at_;
  std::uint64_t size_seen_;
  std::uint64_t limit_;
  bool failed_ = false;
};

tl::expected<std::shared_ptr<Fd>, CoreError> open_local(const std::string& path, int flags, mode_t mode = 0644) {
  auto fd = std::make_shared<Fd>();
  do {
    fd->fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd->fd < 0 && errno == EINTR);
  if (fd->fd < 0) return tl::unexpected(fs_io_error(errno, path));
  return fd;
}

// Offset 0 creates or truncates. A link planted where the partial file
// goes is never followed.
int write_flags(std::uint64_t offset, FileCreation creation) {
  return O_WRONLY | O_CREAT | O_NOFOLLOW | (offset == 0 ? O_TRUNC : 0) | (creation.exclusive ? O_EXCL : 0);
}

tl::expected<void, CoreError> local_errno_call(int rc, const std::string& path) {
  if (rc != 0) return tl::unexpected(fs_io_error(errno, path));
  return {};
}

// Times in seconds and the permission bits as one SETSTAT's attributes.
SftpAttributes sftp_attributes_of(std::optional<std::int64_t> seconds, std::optional<std::uint32_t> mode) {
  SftpAttributes attributes;
  if (seconds) {
    attributes.atime = static_cast<std::uint32_t>(*seconds);
    attributes.mtime = static_cast<std::uint32_t>(*seconds);
  }
  if (mode) attributes.permissions = *mode & 0xFFF;
  return attributes;
}

// The `n`th name free_sibling tries: "<name><suffix>", then
// "<name>.<n><suffix>", cut to fit kMaxFileNameBytes.
std::string sibling_name(std::string_view target, std::string_view suffix, int n) {
  const auto slash = target.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
  std::string stem(slash == std::string_view::npos ? target : target.substr(slash + 1));
  const std::string ending = (n == 0 ? std::string() : "." + std::to_string(n)) + std::string(suffix);
  if (stem.size() + ending.size() > kMaxFileNameBytes) {
    // Cut on a character's first byte, so a UTF-8 name stays UTF-8.
    std::size_t keep = kMaxFileNameBytes > ending.size() ? kMaxFileNameBytes - ending.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return std::string(folder) + stem + ending;
}

bool sftp_not_found(const SftpError& error) {
  return error.kind == SftpError::Kind::Status && error.status == kSftpNoSuchFile;
}

// "report.pdf" -> ("report", ".pdf"); a leading dot is part of the stem.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

constexpr int kSiblingTries = 100;

CoreError no_free_sibling(std::string_view target, std::string_view suffix) {
  return CoreError::invalid_input(std::string(target) + ": no free name for a working file beside it (" +
                                  std::string(suffix) + ")");
}

// free_sibling on this computer, on the caller's (blocking) thread.
FsResult<std::string> local_free_sibling(const std::string& target, std::string_view suffix) {
  for (int n = 0; n < kSiblingTries; ++n) {
    std::string candidate = sibling_name(target, suffix, n);
    auto there = local_lstat(candidate);
    if (!there && there.error().kind() == CoreError::Kind::NotFound) return candidate;
    if (!there) return tl::unexpected(std::move(there.error()));
  }
  return tl::unexpected(no_free_sibling(target, suffix));
}

FsResult<void> local_set_time(const std::string& path, std::int64_t seconds) {
  struct timespec times[2];
  return local_errno_call(::utimensat(AT_FDCWD, path.c_str(), both_times(times, seconds), 0), path);
}

}  // namespace

asio::awaitable<tl::expected<CopyBlock, std::string>> FileReader::read_block(std::size_t, std::size_t) {
  auto data = co_await read();
  if (!data) co_return tl::unexpected(std::move(data.error()));
  const std::size_t length = data->size();
  co_return CopyBlock{std::move(*data), 0, length};
}

asio::awaitable<ClosedAndPlaced> FileWriter::shutdown_and_place(FileSteps& steps, std::string partial,
                                                                std::string target,
                                                                std::optional<std::int64_t> seconds) {
  ClosedAndPlaced outcome{co_await shutdown(), FsResult<void>()};
  if (outcome.closed) outcome.placed = co_await steps.place_local(std::move(partial), std::move(target), seconds);
  co_return outcome;
}

asio::awaitable<StreamResult> FileWriter::write_block(CopyBlock block) {
  if (block.at == 0 && block.length == block.buffer.size()) co_return co_await write(std::move(block.buffer));
  std::string data(block.data());
  co_return co_await write(std::move(data));
}

asio::awaitable<CopiedBlocks> copy_blocks(FileReader& reader, FileWriter& writer, std::uint64_t total,
                                          CopyPace* pace) {
  using End = CopiedBlocks::End;
  const std::size_t chunk = writer.block_size();
  const std::size_t room = writer.block_room();
  for (;;) {
    if (pace != nullptr) {
      const bool go_on = co_await pace->go_on(total);
      if (!go_on) co_return CopiedBlocks{End::Stopped, total, {}};
    }
    auto block = co_await reader.read_block(room, chunk);
    if (!block) co_return CopiedBlocks{End::ReadFailed, total, std::move(block.error())};
    if (block->length == 0) co_return CopiedBlocks{End::Whole, total, {}};
    const std::uint64_t count = block->length;
    auto written = co_await writer.write_block(std::move(*block));
    if (!written) co_return CopiedBlocks{End::WriteFailed, total, std::move(written.error())};
    total += count;
  }
}

std::string endpoint_join(const FsEndpoint& side, std::string_view folder, std::string_view name) {
  return side.is_local() ? local_join(folder, name) : remote_join(folder, name);
}

std::string endpoint_file_name(const FsEndpoint& side, std::string_view path) {
  return side.is_local() ? local_file_name(path) : remote_file_name(path);
}

std::string endpoint_parent(const FsEndpoint& side, std::string_view path) {
  if (side.is_local()) return local_parent(path).value_or("");
  return remote_parent(path).value_or("/");
}

asio::awaitable<FsResult<std::unique_ptr<FileReader>>> FileSteps::open_read(
    const ResolvedEndpoint& side, std::string path, std::uint64_t offset, std::optional<std::uint64_t> size_seen,
    std::vector<std::shared_ptr<SftpClient>> more) {
  auto opened = co_await open_unbounded(side, std::move(path), offset, size_seen.value_or(0), std::move(more));
  if (!opened || !size_seen) co_return opened;
  co_return std::make_unique<BoundedReader>(std::move(*opened), offset, *size_seen);
}

asio::awaitable<FsResult<std::unique_ptr<FileReader>>> FileSteps::open_unbounded(
    const ResolvedEndpoint& side, std::string path, std::uint64_t offset, std::uint64_t size_hint,
    std::vector<std::shared_ptr<SftpClient>> more) {
  if (side.is_local()) {
    // A small file is read in the same call as its open, up to its size
    // and one byte past it (to see that it ends there): one call on the
    // pool instead of two. The room in front is a guess at a host's framing.
    const bool small = size_hint > offset && size_hint - offset < kReadWithOpen;
    const std::size_t first_length = small ? static_cast<std::size_t>(size_hint - offset + 1) : 0;
    struct Opened {
      std::shared_ptr<Fd> fd;
      std::optional<LocalReader::Read> first;
    };
    auto work = [path, offset, first_length]() -> FsResult<Opened> {
      auto fd = open_local(path, O_RDONLY);
      if (!fd) return tl::unexpected(std::move(fd.error()));
      Opened opened{std::move(*fd), std::nullopt};
      if (first_length > 0) opened.first = read_at(opened.fd->fd, offset, kFirstBlockRoom, first_length);
      return opened;
    };
    auto opened = co_await run_blocking(pool_, std::move(work));
    if (!opened) co_return tl::unexpected(std::move(opened.error()));
    co_return std::make_unique<LocalReader>(pool_, std::move(opened->fd), offset, size_hint, std::move(opened->first),
                                            first_length);
  }
  auto handle = co_await side.sftp->open(path, kSftpRead);
  if (!handle) co_return tl::unexpected(fs_sftp_error(handle.error(), path));
  std::vector<SftpLane> lanes{{side.sftp, std::move(*handle)}};
  for (auto& client : more) {
    auto extra = co_await client->open(path, kSftpRead);
    if (extra) lanes.push_back({std::move(client), std::move(*extra)});
  }
  auto reader = std::make_unique<RemoteReader>(std::move(lanes), offset, size_hint);
  co_await reader->start();
  co_return reader;
}

asio::awaitable<FsResult<std::unique_ptr<FileWriter>>> FileSteps::open_write(
    const ResolvedEndpoint& side, std::string path, std::uint64_t offset,
    std::vector<std::shared_ptr<SftpClient>> more, FileCreation creation) {
  const std::uint32_t mode = creation.mode & 0777;
  if (side.is_local()) {
    const int flags = write_flags(offset, creation);
    auto work = [path, flags, mode] { return open_local(path, flags, static_cast<mode_t>(mode)); };
    auto fd = co_await run_blocking(pool_, std::move(work));
    if (!fd) co_return tl::unexpected(std::move(fd.error()));
    co_return std::make_unique<LocalWriter>(pool_, std::move(*fd), offset);
  }
  const std::uint32_t flags =
      kSftpWrite | kSftpCreate | (offset == 0 ? kSftpTruncate : 0) | (creation.exclusive ? kSftpExclusive : 0);
  SftpAttributes attributes;
  attributes.permissions = mode;
  auto handle = co_await side.sftp->open(path, flags, attributes);
  if (!handle) co_return tl::unexpected(fs_sftp_error(handle.error(), path));
  std::vector<SftpLane> lanes{{side.sftp, std::move(*handle)}};
  for (auto& client : more) {
    // The first handle created or truncated the file; the others join it.
    auto extra = co_await client->open(path, kSftpWrite);
    if (extra) lanes.push_back({std::move(client), std::move(*extra)});
  }
  auto executor = co_await asio::this_coro::executor;
  co_return std::make_unique<RemoteWriter>(executor, std::move(lanes), offset);
}

std::string fresh_partial_name(std::string_view target, std::string_view suffix) {
  return sibling_name(target, suffix, 0);
}

asio::awaitable<FsResult<FreshPartial>> FileSteps::open_fresh(const ResolvedEndpoint& side, std::string target,
                                                               std::string_view suffix, FileCreation creation) {
  const std::string partial = fresh_partial_name(target, suffix);
  SftpAttributes attributes;
  attributes.permissions = creation.mode & 0777;
  // The server handles the look before the create, both being about that
  // name: a name the look found free and the create then made is this
  // copy's. No truncation: a server that ignored the exclusive flag would
  // open what stands there, and it is not emptied.
  auto stat = co_await side.sftp->send_stat(target);
  auto look = co_await side.sftp->send_lstat(partial);
  auto open = co_await side.sftp->send_open(partial, kSftpWrite | kSftpCreate | kSftpExclusive, attributes);
  FreshPartial fresh;
  if (!stat) co_return tl::unexpected(fs_sftp_error(stat.error(), target));
  auto there = co_await side.sftp->attributes(std::move(*stat));
  fresh.target_there = static_cast<bool>(there);
  if (!there && !sftp_not_found(there.error())) fresh.failure = fs_sftp_error(there.error(), target);
  // What became of the name: free before the create (so what stands there
  // now is this copy's), taken, or not known when the answer was lost.
  bool free = false;
  bool unknown = false;
  if (look) {
    auto seen = co_await side.sftp->attributes(std::move(*look));
    free = !seen && sftp_not_found(seen.error());
    unknown = !seen && seen.error().kind != SftpError::Kind::Status;
    if (!seen && !free && !fresh.failure) fresh.failure = fs_sftp_error(seen.error(), partial);
  }
  std::optional<std::string> handle;
  if (open) {
    auto opened = co_await side.sftp->handle(std::move(*open));
    if (opened) {
      handle = std::move(*opened);
    } else if (free && opened.error().kind != SftpError::Kind::Status) {
      // Made perhaps, its answer lost: this copy's all the same.
      fresh.path = partial;
    }
    if (unknown) fresh.unconfirmed = partial;
  }
  if (handle && (!free || fresh.failure)) {
    (void)co_await side.sftp->close(*handle);
    if (free) (void)co_await side.sftp->remove(partial);
    handle.reset();
  }
  if (handle) {
    auto executor = co_await asio::this_coro::executor;
    fresh.path = partial;
    fresh.writer = std::make_unique<RemoteWriter>(executor, std::vector<SftpLane>{{side.sftp, std::move(*handle)}}, 0);
  }
  co_return fresh;
}

asio::awaitable<FsResult<void>> FileSteps::remove_file(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path] { return local_errno_call(::unlink(path.c_str()), path); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto removed = co_await side.sftp->remove(path);
  if (!removed) co_return tl::unexpected(fs_sftp_error(removed.error(), path));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FileSteps::rename(const ResolvedEndpoint& side, std::string from, std::string to) {
  if (side.is_local()) {
    auto work = [from, to] { return local_errno_call(std::rename(from.c_str(), to.c_str()), from); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  auto renamed = co_await side.sftp->rename(from, to);
  if (!renamed) co_return tl::unexpected(fs_sftp_error(renamed.error(), from));
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FileSteps::replace_file(const ResolvedEndpoint& side, std::string partial,
                                                        std::string target) {
  if (side.is_local()) co_return co_await rename(side, std::move(partial), std::move(target));
  // A server that renames over a file puts it in place in one request,
  // the old one never missing; a target it refuses (a folder, say) goes
  // the long way below.
  if (side.sftp->capabilities().posix_rename) {
    if (auto over = co_await side.sftp->posix_rename(partial, target); over) co_return FsResult<void>();
  }
  // Most copies make a new file, which a plain rename puts in place with one
  // request; the server refuses it when the name is taken, and only then is
  // the old file moved aside first.
  auto direct = co_await rename(side, partial, target);
  if (direct) co_return direct;
  auto present = co_await side.sftp->lstat(target);
  if (!present) {
    if (present.error().kind != SftpError::Kind::Status || present.error().status != kSftpNoSuchFile) {
      co_return tl::unexpected(fs_sftp_error(present.error(), target));
    }
    co_return direct;
  }
  auto old = co_await free_sibling(side, target, ".qorold");
  if (!old) co_return tl::unexpected(std::move(old.error()));
  if (auto aside = co_await rename(side, target, *old); !aside) co_return aside;
  auto moved = co_await rename(side, partial, target);
  if (!moved) {
    if (auto back = co_await rename(side, *old, target); !back) {
      co_return tl::unexpected(CoreError::invalid_input(target + ": the new copy could not take its place (" +
                                                        moved.error().message() + "), and the original is kept as " +
                                                        *old));
    }
    co_return moved;
  }
  // Only the file this swap moved aside is removed.
  (void)co_await side.sftp->remove(*old);
  co_return FsResult<void>();
}

asio::awaitable<FsResult<std::string>> FileSteps::free_sibling(const ResolvedEndpoint& side, std::string target,
                                                               std::string_view suffix) {
  if (side.is_local()) {
    auto work = [target, suffix = std::string(suffix)] { return local_free_sibling(target, suffix); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  FsOps ops(pool_);
  for (int n = 0; n < kSiblingTries; ++n) {
    const std::string candidate = sibling_name(target, suffix, n);
    auto there = co_await ops.lstat(side, candidate);
    if (!there && there.error().kind() == CoreError::Kind::NotFound) co_return candidate;
    if (!there) co_return tl::unexpected(std::move(there.error()));
  }
  co_return tl::unexpected(no_free_sibling(target, suffix));
}

asio::awaitable<FsResult<TargetLook>> FileSteps::look_local(std::string target, std::string_view suffix,
                                                            FileCreation creation) {
  struct Found {
    bool there = false;
    FsResult<std::string> partial;
    std::shared_ptr<Fd> fd;
  };
  auto work = [target = std::move(target), suffix = std::string(suffix), creation]() -> FsResult<Found> {
    Found found;
    auto entry = local_stat(target);
    if (!entry && entry.error().kind() != CoreError::Kind::NotFound) return tl::unexpected(std::move(entry.error()));
    found.there = static_cast<bool>(entry);
    found.partial = local_free_sibling(target, suffix);
    if (!found.there && found.partial) {
      auto made = open_local(*found.partial, write_flags(0, creation), static_cast<mode_t>(creation.mode & 0777));
      if (made) found.fd = std::move(*made);
    }
    return found;
  };
  auto found = co_await run_blocking(pool_, std::move(work));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  TargetLook look{found->there, std::move(found->partial), nullptr};
  if (found->fd) look.writer = std::make_unique<LocalWriter>(pool_, std::move(found->fd), 0);
  co_return look;
}

asio::awaitable<FsResult<void>> FileSteps::place_local(std::string partial, std::string target,
                                                       std::optional<std::int64_t> seconds) {
  auto work = [partial = std::move(partial), target = std::move(target), seconds]() -> FsResult<void> {
    // The time is set on the whole file before it takes its place, and a
    // failure to set it leaves the copy as done.
    if (seconds) (void)local_set_time(partial, *seconds);
    return local_place(partial, target);
  };
  co_return co_await run_blocking(pool_, std::move(work));
}

asio::awaitable<FsResult<std::string>> FileSteps::unique_name(const ResolvedEndpoint& side, std::string folder,
                                                              std::string name,
                                                              std::function<bool(const std::string&)> taken) {
  FsOps ops(pool_);
  const FsEndpoint kind = side.is_local() ? FsEndpoint::local() : FsEndpoint::sftp(Uuid());
  const auto [stem, extension] = split_extension(name);
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension;
    const std::string path = endpoint_join(kind, folder, candidate);
    if (taken && taken(path)) continue;
    auto there = co_await ops.exists(side, path);
    if (!there) co_return tl::unexpected(std::move(there.error()));
    if (!*there) co_return candidate;
  }
}

asio::awaitable<FsResult<void>> FileSteps::create_dir_all(const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto work = [path]() -> FsResult<void> {
      std::error_code error;
      std::filesystem::create_directories(path, error);
      if (error) return tl::unexpected(fs_io_error(error.value(), path));
      return {};
    };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  // Climb to the first folder that exists, then make the rest downwards.
  std::vector<std::string> missing;
  std::string at = path;
  for (;;) {
    auto attributes = co_await side.sftp->stat(at);
    if (attributes) break;
    if (attributes.error().kind != SftpError::Kind::Status || attributes.error().status != kSftpNoSuchFile) {
      co_return tl::unexpected(fs_sftp_error(attributes.error(), at));
    }
    missing.push_back(at);
    auto parent = remote_parent(at);
    if (!parent || *parent == at) break;
    at = *parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = co_await side.sftp->mkdir(*it);
    if (made) continue;
    // Another copy in flight may have made it meanwhile.
    auto now = co_await side.sftp->stat(*it);
    const bool folder = now && now->permissions && (*now->permissions & 0xF000) == 0x4000;
    if (!folder) co_return tl::unexpected(fs_sftp_error(made.error(), *it));
  }
  co_return FsResult<void>();
}

asio::awaitable<FsResult<void>> FileSteps::set_attributes(const ResolvedEndpoint& side, std::string path,
                                                          std::optional<std::int64_t> seconds,
                                                          std::optional<std::uint32_t> mode) {
  if (side.is_local()) {
    if (!seconds) co_return FsResult<void>();
    auto work = [path, seconds = *seconds] { return local_set_time(path, seconds); };
    co_return co_await run_blocking(pool_, std::move(work));
  }
  if (!seconds && !mode) co_return FsResult<void>();
  const SftpAttributes attributes = sftp_attributes_of(seconds, mode);
  auto set = co_await side.sftp->setstat(path, attributes);
  if (!set) co_return tl::unexpected(fs_sftp_error(set.error(), path));
  co_return FsResult<void>();
}

asio::awaitable<void> FileSteps::send_attributes(const ResolvedEndpoint& side, std::string path,
                                                 std::optional<std::int64_t> seconds,
                                                 std::optional<std::uint32_t> mode) {
  if (side.is_local()) {
    (void)co_await set_attributes(side, std::move(path), seconds, mode);
    co_return;
  }
  if (!seconds && !mode) co_return;
  const SftpAttributes attributes = sftp_attributes_of(seconds, mode);
  (void)co_await side.sftp->send_setstat(std::move(path), attributes);
}

}  // namespace qor
