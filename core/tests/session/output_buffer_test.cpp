// The replay buffer's size limit and the bracketed-paste tracker, fed the
// way a shell's output arrives: in chunks that cut sequences anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/session/output_buffer.hpp"

namespace qor {
namespace {

OutputChunk chunk_of(std::size_t size, char fill) { return OutputChunk(std::string(size, fill)); }

TEST(OutputBuffer, DropsWholeChunksFromTheFront) {
  OutputBuffer buffer;
  // 2,097,000 bytes in chunks of 1,000: under the limit, all kept.
  for (int i = 0; i < 2097; ++i) buffer.append(chunk_of(1000, static_cast<char>('a' + i % 26)));
  EXPECT_EQ(buffer.total(), 2'097'000u);
  EXPECT_EQ(buffer.chunk_count(), 2097u);

  // One more makes 2,098,000: the oldest chunk goes, the total is back at
  // 2,097,000 and the replay starts with the second chunk.
  buffer.append(chunk_of(1000, '#'));
  EXPECT_EQ(buffer.total(), 2'097'000u);
  EXPECT_EQ(buffer.chunk_count(), 2097u);
  const std::string replay = buffer.replay();
  ASSERT_EQ(replay.size(), 2'097'000u);
  EXPECT_EQ(replay.substr(0, 1000), std::string(1000, 'b'));
  EXPECT_EQ(replay.substr(replay.size() - 1000), std::string(1000, '#'));
}

TEST(OutputBuffer, ExactlyTheLimitIsKept) {
  OutputBuffer buffer;
  buffer.append(chunk_of(OutputBuffer::kMaxBytes - 1, 'x'));
  buffer.append(chunk_of(1, 'y'));
  EXPECT_EQ(buffer.total(), OutputBuffer::kMaxBytes);
  EXPECT_EQ(buffer.chunk_count(), 2u);
  buffer.append(chunk_of(1, 'z'));
  EXPECT_EQ(buffer.total(), 2u);
  EXPECT_EQ(buffer.replay(), "yz");
}

TEST(OutputBuffer, ChunkLargerThanTheLimitEmptiesIt) {
  OutputBuffer buffer;
  buffer.append(OutputChunk(std::string("older")));
  buffer.append(chunk_of(OutputBuffer::kMaxBytes + 1, 'x'));
  EXPECT_EQ(buffer.total(), 0u);
  EXPECT_EQ(buffer.chunk_count(), 0u);
  EXPECT_EQ(buffer.replay(), "");
  // It goes on working afterwards.
  buffer.append(OutputChunk(std::string("next")));
  EXPECT_EQ(buffer.replay(), "next");
}

TEST(OutputBuffer, KeepsTheCallersBufferWithoutCopying) {
  OutputBuffer buffer;
  const OutputChunk chunk(std::string("prompt$ "));
  buffer.append(chunk);
  buffer.append(OutputChunk());  // an empty chunk is kept and adds nothing
  ASSERT_EQ(buffer.chunk_count(), 2u);
  EXPECT_TRUE(buffer.chunks().front().shares_buffer_with(chunk));
  EXPECT_EQ(buffer.total(), 8u);
  EXPECT_EQ(buffer.replay(), "prompt$ ");
}

struct PasteCase {
  const char* name;
  std::vector<std::string> chunks;
  bool start;  // the flag before the chunks
  bool expected;
};

TEST(BracketedPasteTracker, FollowsTheModeAcrossChunks) {
  const std::string on = "\x1b[?2004h";
  const std::string off = "\x1b[?2004l";
  const std::vector<PasteCase> cases{
      {"on", {"vim" + on}, false, true},
      {"off", {off + "$ "}, true, false},
      {"split in the middle", {"text\x1b[?20", "04h more"}, false, true},
      {"split after ESC", {"\x1b", "[?2004h"}, false, true},
      {"split before the final byte", {"\x1b[?2004", "h"}, false, true},
      {"split over three chunks", {"\x1b[", "?20", "04h"}, false, true},
      {"on then off in one chunk", {on + "edit" + off}, false, false},
      {"off then on in one chunk", {off + "edit" + on}, true, true},
      {"nothing leaves it on", {"plain output"}, true, true},
      {"nothing leaves it off", {"plain output"}, false, false},
      {"empty chunk", {""}, true, true},
      {"off split, on whole before it", {on + "x\x1b[?2", "004l"}, false, false},
      {"on split after a whole off", {off + "\x1b[?200", "4h"}, true, true},
      // A sequence that set several private modes at once is not followed.
      {"combined modes", {"\x1b[?1049;2004h"}, false, false},
      {"other mode", {"\x1b[?2005h"}, false, false},
      {"wrong case", {"\x1b[?2004H"}, false, false},
      {"missing escape", {"[?2004h"}, false, false},
      // A chunk shorter than the carry still joins with what came before.
      {"many one-byte chunks", {"\x1b", "[", "?", "2", "0", "0", "4", "h"}, false, true},
  };
  for (const auto& c : cases) {
    BracketedPasteTracker tracker;
    if (c.start) tracker.feed(on);
    ASSERT_EQ(tracker.enabled(), c.start) << c.name;
    for (const auto& chunk : c.chunks) tracker.feed(chunk);
    EXPECT_EQ(tracker.enabled(), c.expected) << c.name;
  }
}

// A sequence that ended in one chunk is not found again in the next:
// otherwise an "off" followed by a stale "on" would turn the flag back on.
TEST(BracketedPasteTracker, SequenceIsNotCountedTwice) {
  const std::string on = "\x1b[?2004h";
  const std::string off = "\x1b[?2004l";
  BracketedPasteTracker tracker;
  tracker.feed("prompt" + on);
  EXPECT_TRUE(tracker.enabled());
  // The off arrives in the next chunk, right after the carried bytes of the on.
  tracker.feed(off);
  EXPECT_FALSE(tracker.enabled());
  // Another chunk without sequences must not revive the on from the carry.
  tracker.feed("x");
  EXPECT_FALSE(tracker.enabled());

  // The same with one-byte chunks after the on.
  BracketedPasteTracker slow;
  slow.feed(on);
  for (char c : off) slow.feed(std::string(1, c));
  EXPECT_FALSE(slow.enabled());
  for (char c : std::string("abcdefgh")) slow.feed(std::string(1, c));
  EXPECT_FALSE(slow.enabled());
}

}  // namespace
}  // namespace qor
