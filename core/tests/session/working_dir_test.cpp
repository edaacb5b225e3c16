// Working-directory reports in terminal output: what the scanner finds in
// OSC 7 and OSC 3008 sequences, how it survives chunk boundaries and
// hostile lengths, and which reports a session may follow.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qor/session/working_dir.hpp"
#include "session/record_text.hpp"

namespace qor {
namespace {

using session_test::BEL;
using session_test::ESC;
const std::string ST = ESC + "\\";

OscReport osc7(std::string cwd, std::optional<std::string> host) {
  return OscReport{std::move(cwd), std::move(host), std::nullopt, "osc7"};
}

OscReport osc3008(std::string cwd, std::optional<std::string> host, std::optional<std::string> user) {
  return OscReport{std::move(cwd), std::move(host), std::move(user), "osc3008"};
}

struct ScanCase {
  const char* name;
  std::string input;
  std::vector<OscReport> expected;
};

TEST(OscScanner, ReportsInOneChunk) {
  const std::vector<ScanCase> cases = {
      {"percent-encoded blank", ESC + "]7;file://web1/home/al%20ice" + BEL, {osc7("/home/al ice", "web1")}},
      {"string terminator, no host", ESC + "]7;file:///srv" + ST, {osc7("/srv", std::nullopt)}},
      {"no path", ESC + "]7;file://web1" + BEL, {}},
      {"other scheme", ESC + "]7;smb://web1/x" + BEL, {}},
      {"scheme is case-sensitive", ESC + "]7;FILE://web1/x" + BEL, {}},
      {"too short for a URL", ESC + "]7;file:/" + BEL, {}},
      {"drive path", ESC + "]7;file://PC/c:/Users/bob" + BEL, {osc7("/C:/Users/bob", "PC")}},
      {"bare drive", ESC + "]7;file://PC/c:" + BEL, {osc7("/C:/", "PC")}},
      {"host taken undecoded", ESC + "]7;file://we%62/x" + BEL, {osc7("/x", "we%62")}},
      {"lone percent stays", ESC + "]7;file://h/a%2x" + BEL, {osc7("/a%2x", "h")}},
      {"percent at the end stays", ESC + "]7;file://h/a%4" + BEL, {osc7("/a%4", "h")}},
      {"upper-case hex", ESC + "]7;file://h/%C3%A9" + BEL, {osc7("/\xc3\xa9", "h")}},
      {"invalid UTF-8 replaced", ESC + "]7;file://h/%FF" + BEL, {osc7("/\xef\xbf\xbd", "h")}},
      {"no semicolon", ESC + "]7" + BEL, {}},
      {"other command", ESC + "]0;title" + BEL, {}},
      {"OSC 3008 fields", ESC + "]3008;start=1;user=alice;hostname=web1;cwd=/srv/a\\x3bb" + BEL,
       {osc3008("/srv/a;b", "web1", "alice")}},
      {"OSC 3008 without cwd", ESC + "]3008;start=1;user=alice" + BEL, {}},
      {"OSC 3008 later field wins, unknown ignored", ESC + "]3008;cwd=/a;x;CWD=/b;cwd=/c\\X41\\x4" + BEL,
       {osc3008("/c\\X41\\x4", std::nullopt, std::nullopt)}},
      {"OSC 3008 escape in either case", ESC + "]3008;cwd=/\\x4A\\x6b" + BEL, {osc3008("/Jk", std::nullopt, std::nullopt)}},
      {"3008 must be exact", ESC + "]30080;cwd=/a" + BEL, {}},
      {"two reports, in order", ESC + "]7;file://h/a" + BEL + "ls\r\n" + ESC + "]7;file://h/b" + ST,
       {osc7("/a", "h"), osc7("/b", "h")}},
      {"ESC [ abandons", ESC + "]7;file://h/a" + ESC + "[0m" + BEL, {}},
      {"ESC ] restarts", ESC + "]7;file://h/a" + ESC + "]7;file://h/b" + BEL, {osc7("/b", "h")}},
      {"8-bit introducer ignored", "\x9d" "7;file://h/a" + BEL, {}},
      {"ESC ESC ] still starts", ESC + ESC + "]7;file://h/a" + BEL, {osc7("/a", "h")}},
  };
  for (const auto& c : cases) {
    OscScanner scanner;
    EXPECT_EQ(scanner.feed(c.input), c.expected) << c.name;
  }
}

TEST(OscScanner, SequenceSplitOverThreeChunks) {
  OscScanner scanner;
  EXPECT_TRUE(scanner.feed("prompt$ " + ESC).empty());
  EXPECT_TRUE(scanner.feed("]7;file://h").empty());
  EXPECT_EQ(scanner.feed("/tmp" + BEL + "more"), std::vector<OscReport>{osc7("/tmp", "h")});
  // Finished sequences are not reported again.
  EXPECT_TRUE(scanner.feed("plain text").empty());
}

TEST(OscScanner, TerminatorSplitAcrossChunks) {
  OscScanner scanner;
  EXPECT_TRUE(scanner.feed(ESC + "]7;file://h/x" + ESC).empty());
  EXPECT_EQ(scanner.feed("\\"), std::vector<OscReport>{osc7("/x", "h")});
}

TEST(OscScanner, BodyLengthLimit) {
  const std::string prefix = "7;file://h/";
  const std::string fits = prefix + std::string(OscScanner::kMaxBody - prefix.size(), 'a');
  ASSERT_EQ(fits.size(), 4096u);
  {
    OscScanner scanner;
    const auto reports = scanner.feed(ESC + "]" + fits + BEL);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cwd.size(), 4096u - prefix.size() + 1);
  }
  {
    // One byte more abandons the command; what follows up to the next
    // ESC ] is plain output, even a BEL and a well-formed body.
    OscScanner scanner;
    EXPECT_TRUE(scanner.feed(ESC + "]" + fits + "a" + "7;file://h/y" + BEL).empty());
    EXPECT_EQ(scanner.feed(ESC + "]7;file://h/z" + BEL), std::vector<OscReport>{osc7("/z", "h")});
  }
}

TEST(OscWindowsPath, Rewrites) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/c:", "/C:/"},           {"/c:/Users/bob", "/C:/Users/bob"},
      {"/d:\\work\\x", "/D:/work/x"}, {"/C:foo", "/C:foo"},
      {"/home/c:", "/home/c:"},  {"/1:/x", "/1:/x"},
      {"/c", "/c"},              {"c:/x", "c:/x"},
      {"/Z:/", "/Z:/"},          {"/e:\\", "/E:/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(osc_windows_path(in), out) << in;
}

TEST(CwdIdentity, FirstHostDecides) {
  CwdIdentity identity{"alice", std::nullopt};
  EXPECT_TRUE(identity.matches(osc7("/", std::nullopt)));
  EXPECT_FALSE(identity.host);
  EXPECT_TRUE(identity.matches(osc7("/", "web1")));
  EXPECT_EQ(identity.host, "web1");
  EXPECT_FALSE(identity.matches(osc7("/", "db2")));
  EXPECT_TRUE(identity.matches(osc7("/", "WEB1")));
  // Only ASCII letters fold.
  EXPECT_FALSE(identity.matches(osc7("/", "web1\xc3\xa9")));
  EXPECT_EQ(identity.host, "web1");
}

TEST(CwdIdentity, OtherUserNeitherMatchesNorSetsHost) {
  CwdIdentity identity{"alice", std::nullopt};
  EXPECT_FALSE(identity.matches(osc3008("/root", "evil", "root")));
  EXPECT_FALSE(identity.host);
  EXPECT_TRUE(identity.matches(osc3008("/srv", "web1", "alice")));
  EXPECT_EQ(identity.host, "web1");
  // A user is compared exactly.
  EXPECT_FALSE(identity.matches(osc3008("/srv", "web1", "Alice")));

  // Without a known login user, the user of a report is not checked.
  CwdIdentity unknown{std::nullopt, std::nullopt};
  EXPECT_TRUE(unknown.matches(osc3008("/srv", std::nullopt, "bob")));
}

}  // namespace
}  // namespace qor
