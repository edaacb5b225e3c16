// The bounded capture of a host's output: lines, the stderr marker,
// flushed partial lines, notes, the head and the moving tail, the gap line
// and the preview.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qor/fleet/run_output.hpp"

namespace qor {
namespace {

struct TextCase {
  const char* name;
  std::function<void(RunOutput&)> feed;
  std::string text;
};

TEST(RunOutput, KeepsLinesOfBothStreamsWithTheirMarkers) {
  const std::string nine_k(9000, 'e');
  const std::vector<TextCase> cases = {
      {"stdout lines then a stderr line",
       [](RunOutput& o) {
         o.push(0, "a\nb\n");
         o.push(1, "x\n");
       },
       "a\nb\n[stderr] x\n"},
      {"an unfinished stderr line shows but is not kept yet", [](RunOutput& o) { o.push(1, "abc"); }, "[stderr] abc\n"},
      {"the rest of a stderr line joins its start in one piece",
       [](RunOutput& o) {
         o.push(1, "abc");
         o.push(1, "def\n");
       },
       "[stderr] abcdef\n"},
      {"an over-long stderr line is flushed once with its marker",
       [&](RunOutput& o) {
         o.push(1, nine_k);
         o.push(1, "tail\n");
       },
       "[stderr] " + nine_k + "tail\n"},
      {"a note ends the open line first",
       [](RunOutput& o) {
         o.push(0, "abc");
         o.note("check");
       },
       "abc\ncheck\n"},
      {"carriage returns stay as they came", [](RunOutput& o) { o.push(0, "1%\r2%\n"); }, "1%\r2%\n"},
  };
  for (const TextCase& c : cases) {
    RunOutput output;
    c.feed(output);
    EXPECT_EQ(output.text(), c.text) << c.name;
    EXPECT_FALSE(output.truncated()) << c.name;
  }
}

TEST(RunOutput, FlushesAPendingLineOnlyPastItsLimit) {
  RunOutput at_limit;
  at_limit.push(0, std::string(RunOutput::kPendingLimit, 'a'));
  at_limit.close_lines();  // only now is it kept
  RunOutput past;
  past.push(0, std::string(RunOutput::kPendingLimit + 1, 'a'));
  // The flushed piece is kept without its line feed; closing adds one.
  past.close_lines();
  EXPECT_EQ(at_limit.text(), std::string(RunOutput::kPendingLimit, 'a') + "\n");
  EXPECT_EQ(past.text(), std::string(RunOutput::kPendingLimit + 1, 'a') + "\n");
  EXPECT_EQ(past.total(), RunOutput::kPendingLimit + 1);
}

TEST(RunOutput, ClosesTheHeadForGoodAndShowsTheGapAfterACut) {
  RunOutput output;
  const std::string line(1000, 'h');
  for (int i = 0; i < 132; ++i) output.push(0, line + "\n");  // the 131st line closes the head
  output.push(0, "short\n");                                   // would fit, but goes to the tail
  std::string text = output.text();
  EXPECT_EQ(text.size(), 132 * 1001u + 6);  // nothing cut yet: the head and all of the tail
  EXPECT_FALSE(output.truncated());

  // 100 MB of output: the memory stays bounded and the gap is named.
  const std::string chunk(64 * 1024, 'z');
  for (int i = 0; i < 1600; ++i) output.push(0, chunk + "\n");
  EXPECT_TRUE(output.truncated());
  text = output.text();
  EXPECT_LT(text.size(), 300'000u);
  EXPECT_NE(text.find("[… "), std::string::npos);
  EXPECT_NE(text.find(" MiB of output not kept …]\n"), std::string::npos);
  EXPECT_EQ(text.substr(0, 1001), line + "\n");
}

TEST(RunOutput, SizeTextRoundsToTheNearestWithTiesToEven) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 bytes"},   {1, "1 bytes"},         {500, "500 bytes"},     {1023, "1023 bytes"},
      {1536, "2 KiB"},  {2560, "2 KiB"},        {12 * 1024, "12 KiB"},  {1'048'575, "1024 KiB"},
      {1'048'576, "1.0 MiB"}, {3'670'016, "3.5 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(output_size_text(bytes), text) << bytes;
}

TEST(RunOutput, PreviewShowsTheLatestStateOfTheLastLines) {
  RunOutput progress;
  progress.push(0, "10%\r50%\r100%\n\n   \nok  \n");
  EXPECT_EQ(progress.preview(), "100%\nok");

  RunOutput long_line;
  long_line.push(0, std::string(250, 'w') + "\n");
  EXPECT_EQ(long_line.preview(), std::string(200, 'w') + "…");

  RunOutput many;
  for (int i = 1; i <= 9; ++i) many.push(0, "line " + std::to_string(i) + "\n");
  many.push(1, "still going");
  EXPECT_EQ(many.preview(), "line 5\nline 6\nline 7\nline 8\nline 9\n[stderr] still going");

  RunOutput empty;
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.preview(), "");
  EXPECT_EQ(empty.total(), 0u);
}

}  // namespace
}  // namespace qor
