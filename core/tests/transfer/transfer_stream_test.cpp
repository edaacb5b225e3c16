// Copies over a real SFTP session with many requests in flight: a file
// read ahead block by block comes back whole in order, also when it grew
// or shrank after it was looked at; one written behind lands whole at its
// offset; a finished file replaces an existing one through the ".qorold"
// swap, leaving nothing beside it; and a file whose reads go on far past
// the size it was seen with stops the read.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "qor/runtime/runtime.hpp"
#include "qor/sftp/sftp_file_stream.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/transfer/file_stream.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/keyed_sshd.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::mt19937 engine(7);
  for (auto& c : out) c = static_cast<char>(engine());
  return out;
}

// In bulk, not a character at a time through a sanitized stream iterator.
std::string slurp(const fs::path& path) { return read_file(path).value_or(std::string()); }

asio::awaitable<SftpResult<std::string>> read_all(std::shared_ptr<SftpClient> client, std::string path,
                                                  std::uint64_t offset, std::uint64_t hint) {
  auto handle = co_await client->open(path, kSftpRead);
  if (!handle) co_return tl::unexpected(handle.error());
  SftpReadAhead ahead(client, *handle, offset, hint, 8);
  std::string out;
  for (;;) {
    auto block = co_await ahead.next();
    if (!block) co_return tl::unexpected(block.error());
    if (block->empty()) break;
    out += *block;
  }
  co_await ahead.drain();
  (void)co_await client->close(*handle);
  co_return out;
}

asio::awaitable<SftpResult<void>> write_all(std::shared_ptr<SftpClient> client, std::string path, std::string data,
                                            std::uint64_t offset, std::size_t piece) {
  auto handle = co_await client->open(path, kSftpWrite | kSftpCreate);
  if (!handle) co_return tl::unexpected(handle.error());
  auto executor = co_await asio::this_coro::executor;
  SftpWriteBehind behind(executor, client, *handle, offset, 8);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    auto written = co_await behind.write(data.substr(at, piece));
    if (!written) co_return written;
  }
  auto drained = co_await behind.drain();
  (void)co_await client->close(*handle);
  co_return drained;
}

asio::awaitable<tl::expected<std::string, std::string>> read_through(BlockingPool& pool,
                                                                     std::shared_ptr<SftpClient> client,
                                                                     std::string path, std::uint64_t size,
                                                                     std::vector<std::shared_ptr<SftpClient>> more) {
  FileSteps steps(pool);
  // Named first: g++ 12 destroys a braced temporary inside co_await twice.
  const ResolvedEndpoint side{client};
  auto reader = co_await steps.open_read(side, path, 5, size, std::move(more));
  if (!reader) co_return tl::unexpected(reader.error().message());
  std::string out;
  for (;;) {
    auto block = co_await (*reader)->read();
    if (!block) co_return tl::unexpected(block.error());
    if (block->empty()) break;
    out += *block;
  }
  co_await (*reader)->close();
  co_return out;
}

asio::awaitable<tl::expected<void, std::string>> write_through(BlockingPool& pool, std::shared_ptr<SftpClient> client,
                                                               std::string path, std::string data,
                                                               std::vector<std::shared_ptr<SftpClient>> more) {
  FileSteps steps(pool);
  const ResolvedEndpoint side{client};
  auto writer = co_await steps.open_write(side, path, 0, std::move(more));
  if (!writer) co_return tl::unexpected(writer.error().message());
  for (std::size_t at = 0; at < data.size(); at += 100000) {
    auto written = co_await (*writer)->write(data.substr(at, 100000));
    if (!written) co_return written;
  }
  co_return co_await (*writer)->shutdown();
}

class TransferStreamTest : public KeyedSshdTest<SshEnv> {
 protected:
  void SetUp() override {
    KeyedSshdTest<SshEnv>::SetUp();
    auto link = env.run(sftp_start_channel(env.pool, spec, env.context));
    ASSERT_TRUE(link) << link.error().message();
    link_ = std::move(*link);
  }
  void TearDown() override {
    link_ = SftpLink();
    KeyedSshdTest<SshEnv>::TearDown();
  }
  SftpLink link_;
};

TEST_F(TransferStreamTest, ReadAheadGivesTheWholeFileWhateverSizeWasSeen) {
  const std::string bytes = pattern(3 * 261120 + 4567);
  std::ofstream(sshd->home() / "r.bin", std::ios::binary) << bytes;
  const std::string path = (sshd->home() / "r.bin").string();
  struct Case {
    std::uint64_t offset;
    std::uint64_t hint;
  };
  // The size as seen, smaller (the file grew), zero, larger (it shrank),
  // and a start half-way through a block.
  for (const Case c : {Case{0, bytes.size()}, Case{0, 1000}, Case{0, 0}, Case{0, bytes.size() * 3}, Case{100000, bytes.size()}}) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.hint));
    auto got = env.run(read_all(link_.client, path, c.offset, c.hint));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == bytes.substr(c.offset));
  }
}

TEST_F(TransferStreamTest, SeveralChannelsShareAReadOrAWriteInOrder) {
  const std::string bytes = pattern(9 * 261120 + 321);
  std::ofstream(sshd->home() / "lanes.bin", std::ios::binary) << bytes;
  const std::string path = (sshd->home() / "lanes.bin").string();
  std::vector<SftpLink> more;
  for (int i = 0; i < 2; ++i) {
    auto link = env.run(sftp_start_channel(env.pool, spec, env.context));
    ASSERT_TRUE(link);
    more.push_back(std::move(*link));
  }
  BlockingPool pool;
  auto got = env.run(read_through(pool, link_.client, path, bytes.size(), {more[0].client, more[1].client}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got == bytes.substr(5));

  // Written over the same three channels, every block lands in its place.
  std::ofstream(sshd->home() / "lanes-out.bin") << "longer than nothing";
  auto written = env.run(write_through(pool, link_.client, (sshd->home() / "lanes-out.bin").string(), bytes,
                                       {more[0].client, more[1].client}));
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(slurp(sshd->home() / "lanes-out.bin") == bytes);
}

TEST_F(TransferStreamTest, WriteBehindLandsEveryBlockAtItsOffset) {
  const std::string bytes = pattern(2 * 261120 + 99);
  const std::string path = (sshd->home() / "w.bin").string();
  // Pieces larger than a block are split; smaller ones go as they come.
  for (const std::size_t piece : {std::size_t{700000}, std::size_t{4096}}) {
    fs::remove(sshd->home() / "w.bin");
    auto written = env.run(write_all(link_.client, path, bytes, 0, piece));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_TRUE(slurp(sshd->home() / "w.bin") == bytes) << piece;
  }
  // Continuing at an offset keeps what is before it.
  auto more = env.run(write_all(link_.client, path, "tail", bytes.size(), 4096));
  ASSERT_TRUE(more);
  EXPECT_TRUE(slurp(sshd->home() / "w.bin") == bytes + "tail");
}

// An upload as the copy loop runs it: blocks of the writer's size, read
// from this computer straight into place behind the room the writer asks for.
asio::awaitable<tl::expected<std::vector<std::size_t>, std::string>> upload_blocks(
    BlockingPool& pool, std::shared_ptr<SftpClient> client, std::string from, std::string to, std::uint64_t offset) {
  FileSteps steps(pool);
  const ResolvedEndpoint here{};
  const ResolvedEndpoint side{client};
  auto reader = co_await steps.open_read(here, from, offset, std::nullopt);
  if (!reader) co_return tl::unexpected(reader.error().message());
  auto writer = co_await steps.open_write(side, to, offset);
  if (!writer) co_return tl::unexpected(writer.error().message());
  const std::size_t size = (*writer)->block_size();
  const std::size_t room = (*writer)->block_room();
  std::vector<std::size_t> lengths;
  for (;;) {
    auto block = co_await (*reader)->read_block(room, size);
    if (!block) co_return tl::unexpected(block.error());
    if (block->length == 0) break;
    if (block->at != room) co_return tl::unexpected(std::string("the block left no room for the request"));
    lengths.push_back(block->length);
    auto written = co_await (*writer)->write_block(std::move(*block));
    if (!written) co_return tl::unexpected(written.error());
  }
  co_await (*reader)->close();
  auto finished = co_await (*writer)->shutdown();
  if (!finished) co_return tl::unexpected(finished.error());
  co_return lengths;
}

TEST_F(TransferStreamTest, AnUploadGoesInTheServersLargestWrites) {
  BlockingPool pool;
  const std::uint32_t block = sftp_write_block(*link_.client);
  // OpenSSH takes 255 KiB: a 256 KiB chunk would go as two writes, one of 1 KiB.
  ASSERT_EQ(block, 261120u);
  auto here = TempDir::create("qor-upload");
  ASSERT_TRUE(here);
  struct Case {
    std::size_t size;
    std::uint64_t offset;
  };
  // Empty, whole blocks, a short last block, more blocks than are read
  // ahead, and a resumed copy whose first part is already there.
  for (const Case c : {Case{0, 0}, Case{2 * block, 0}, Case{2 * block + 99, 0}, Case{9 * block + 5, 0}, Case{3 * block + 7, 1000}}) {
    SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.offset));
    const std::string bytes = pattern(c.size);
    const fs::path from = here->path() / "up.bin";
    std::ofstream(from, std::ios::binary | std::ios::trunc) << bytes;
    std::ofstream(sshd->home() / "up.bin", std::ios::binary | std::ios::trunc) << bytes.substr(0, c.offset);
    auto lengths = env.run(upload_blocks(pool, link_.client, from.string(), (sshd->home() / "up.bin").string(), c.offset));
    ASSERT_TRUE(lengths) << lengths.error();
    EXPECT_TRUE(slurp(sshd->home() / "up.bin") == bytes);
    const std::size_t sent = c.size - c.offset;
    ASSERT_EQ(lengths->size(), (sent + block - 1) / block);
    for (std::size_t i = 0; i + 1 < lengths->size(); ++i) EXPECT_EQ((*lengths)[i], block) << i;
  }
}

TEST_F(TransferStreamTest, AFinishedFileReplacesTheOldOneThroughTheSwap) {
  BlockingPool pool;
  FileSteps steps(pool);
  const ResolvedEndpoint side{link_.client};
  const std::string home = sshd->home().string();
  std::ofstream(sshd->home() / "t.txt") << "old";
  std::ofstream(sshd->home() / "t.txt.qorold") << "left over";
  std::ofstream(sshd->home() / "t.txt.qorpart") << "new";
  auto replaced = env.run(steps.replace_file(side, home + "/t.txt.qorpart", home + "/t.txt"));
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(slurp(sshd->home() / "t.txt"), "new");
  // A ".qorold" that was there is not the swap's own: it stays as it was,
  // and the one the swap made is gone.
  EXPECT_EQ(slurp(sshd->home() / "t.txt.qorold"), "left over");
  EXPECT_FALSE(fs::exists(sshd->home() / "t.txt.1.qorold"));
  EXPECT_FALSE(fs::exists(sshd->home() / "t.txt.qorpart"));

  // A missing target is simply created; free names count up before the
  // extension.
  std::ofstream(sshd->home() / "n.txt.qorpart") << "fresh";
  ASSERT_TRUE(env.run(steps.replace_file(side, home + "/n.txt.qorpart", home + "/n.txt")));
  EXPECT_EQ(slurp(sshd->home() / "n.txt"), "fresh");
  std::ofstream(sshd->home() / "n (1).txt") << "taken";
  auto free = env.run(steps.unique_name(side, home, "n.txt", nullptr));
  ASSERT_TRUE(free);
  EXPECT_EQ(*free, "n (2).txt");
  auto made = env.run(steps.create_dir_all(side, home + "/a/b/c"));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(sshd->home() / "a/b/c"));
}

// What a copy loop takes from a reader: the bytes handed on and the
// failure that ended it. A read that has not ended by `cap` is cut there,
// so that a reader that never ends shows as one.
struct ReadOutcome {
  std::uint64_t bytes = 0;
  std::optional<std::string> failure;
  bool ended = false;
};

asio::awaitable<ReadOutcome> read_counting(BlockingPool& pool, std::string path, std::optional<std::uint64_t> size_seen,
                                           std::uint64_t cap) {
  FileSteps steps(pool);
  const ResolvedEndpoint here{};
  ReadOutcome out;
  auto reader = co_await steps.open_read(here, path, 0, size_seen);
  if (!reader) {
    out.failure = reader.error().message();
    co_return out;
  }
  while (out.bytes < cap) {
    auto block = co_await (*reader)->read_block(0, kCopyChunk);
    if (!block) {
      out.failure = block.error();
      break;
    }
    if (block->length == 0) {
      out.ended = true;
      break;
    }
    out.bytes += block->length;
  }
  co_await (*reader)->close();
  co_return out;
}

// Runs one coroutine to its end on a runtime thread of its own.
template <typename T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  T outcome = future.get();
  guard.reset();
  runner.join();
  return outcome;
}

ReadOutcome run_read(BlockingPool& pool, const std::string& path, std::optional<std::uint64_t> size_seen) {
  return run_to_end(read_counting(pool, path, size_seen, 64u << 20));
}

// A device reads for ever and says it holds nothing; a file may grow a
// little during its copy, but not without end. Read past the size seen by
// more than the allowance, the read fails and what it hands on stops at
// that bound.
TEST(BoundedReads, AReadStopsOnceTheFileGoesOnFarPastTheSizeSeen) {
  auto scratch = TempDir::create("qor-bounded-read");
  ASSERT_TRUE(scratch);
  const std::uint64_t mib = 1u << 20;
  const std::string grown = (scratch->path() / "grown.bin").string();
  std::ofstream(grown, std::ios::binary) << pattern(3 * mib);
  struct Case {
    std::string path;
    std::optional<std::uint64_t> seen;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", 0, true},
      {"/dev/zero", 6, true},
      {grown, mib, true},                // grew by two mebibytes
      {grown, 3 * mib - 100000, false},  // grew a little
      {grown, 3 * mib, false},
      {grown, std::nullopt, false},      // no size to hold it to
  };
  BlockingPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " seen as " + (c.seen ? std::to_string(*c.seen) : "unknown"));
    const ReadOutcome got = run_read(pool, c.path, c.seen);
    if (!c.fails) {
      EXPECT_FALSE(got.failure) << *got.failure;
      EXPECT_TRUE(got.ended);
      EXPECT_EQ(got.bytes, 3 * mib);
      continue;
    }
    ASSERT_TRUE(got.failure) << got.bytes << " bytes, ended " << got.ended;
    EXPECT_EQ(got.failure->rfind(std::string(kGrewWhileCopied), 0), 0u) << *got.failure;
    EXPECT_LE(got.bytes, *c.seen + growth_allowance(*c.seen));
  }
}


// What a copy loop does with a writer on this computer: the blocks written
// in order, then the close; a failure in either, and whether it was the
// data's.
struct WriteOutcome {
  std::optional<std::string> write_failure;
  std::optional<std::string> close_failure;
  bool data_failed = false;
};

asio::awaitable<WriteOutcome> write_counting(BlockingPool& pool, std::string path, std::vector<std::string> blocks) {
  FileSteps steps(pool);
  const ResolvedEndpoint here{};
  WriteOutcome out;
  auto writer = co_await steps.open_write(here, path, 0);
  if (!writer) {
    out.write_failure = writer.error().message();
    co_return out;
  }
  for (std::string& data : blocks) {
    const std::size_t length = data.size();
    CopyBlock block{std::move(data), 0, length};
    if (auto written = co_await (*writer)->write_block(std::move(block)); !written) {
      out.write_failure = written.error();
      break;
    }
  }
  if (auto closed = co_await (*writer)->shutdown(); !closed) out.close_failure = closed.error();
  out.data_failed = (*writer)->write_failed();
  co_return out;
}

WriteOutcome run_write(BlockingPool& pool, const std::string& path, std::vector<std::string> blocks) {
  return run_to_end(write_counting(pool, path, std::move(blocks)));
}

// Blocks short of a whole chunk may be written later than handed over, but
// every byte lands at its place once the writer is shut down, and a device
// that refuses the data fails the copy as a write, whether that shows in
// the write or in the close.
TEST(LocalWrites, EveryBlockLandsInOrderAndARefusedWriteIsTheDatas) {
  auto scratch = TempDir::create("qor-local-write");
  ASSERT_TRUE(scratch);
  const std::string whole = pattern(3 * kCopyChunk + 5000);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"one small block", {4096}},
      {"empty", {}},
      {"whole chunks then a short end", {kCopyChunk, kCopyChunk, 5000}},
      {"short blocks in a row", {100, 4000, 1, 900}},
      {"a short block before whole ones", {3000, kCopyChunk, kCopyChunk}},
  };
  BlockingPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> blocks;
    std::string expected;
    for (std::size_t size : c.sizes) {
      blocks.push_back(whole.substr(expected.size(), size));
      expected += blocks.back();
    }
    const fs::path path = scratch->path() / (std::string(c.name) + ".part");
    const WriteOutcome got = run_write(pool, path.string(), std::move(blocks));
    EXPECT_FALSE(got.write_failure) << *got.write_failure;
    EXPECT_FALSE(got.close_failure) << *got.close_failure;
    EXPECT_FALSE(got.data_failed);
    EXPECT_EQ(slurp(path), expected);
  }
  for (std::size_t size : {std::size_t{4096}, kCopyChunk}) {
    SCOPED_TRACE("/dev/full, " + std::to_string(size) + " bytes");
    const WriteOutcome got = run_write(pool, "/dev/full", {whole.substr(0, size)});
    ASSERT_TRUE(got.write_failure || got.close_failure);
    const std::string failure = got.write_failure ? *got.write_failure : *got.close_failure;
    EXPECT_EQ(failure, std::error_code(ENOSPC, std::generic_category()).message());
    EXPECT_TRUE(got.data_failed);
  }
}

}  // namespace
}  // namespace qor::test
