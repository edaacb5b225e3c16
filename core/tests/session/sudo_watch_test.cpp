// Recognising sudo password prompts at the end of terminal output, for the
// session's own login user only, and the watcher that reports each change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/session/sudo_watch.hpp"
#include "session/record_text.hpp"

namespace qor {
namespace {

using session_test::BEL;
using session_test::ESC;

using Kind = SudoPromptMatch::Kind;

TEST(StripTerminalEscapes, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ESC + "[1m[sudo] password for alice: " + ESC + "[0m", "[sudo] password for alice: "},
      {"a\tb\r\nc", "a\tb\r\nc"},
      {"a\x01\x7f" "b", "ab"},
      {"a\xc2\x85\xc2\x9f" "b\xc2\xa0", "ab\xc2\xa0"},
      {ESC + "(Bx" + ESC + "#8y", "xy"},
      {ESC + "(\xc3\xa9x", "x"},
      {ESC + "]0;title" + BEL + "x", "x"},
      {ESC + "]0;title" + ESC + "\\x", "x"},
      {ESC + "]0;title" + ESC + "Ax", "Ax"},
      {ESC + "P1$r" + ESC, ""},
      {ESC + "[?2004h$ ", "$ "},
      {ESC + "[12;", ""},
      {ESC + "=x" + ESC, "x"},
      {ESC + "7x" + ESC + "8", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_terminal_escapes(in), out) << in;
}

TEST(LineRunsSudo, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"web1:~$ sudo apt update", true},
      {"# sudo -i", true},
      {"make && sudo make install", true},
      {"$ /usr/bin/sudo -s", true},
      {"sudo", true},
      {"  sudo ls", true},
      {"/usr/bin/sudo ls", true},
      {"(sudo ls)", true},
      {"x|sudo tee f", true},
      {"`sudo id`", true},
      {"\xe2\x9d\xaf sudo ls", true},
      {"echo sudo", false},
      {"sudoedit /etc/hosts", false},
      {"$ ./sudo", false},
      {"$ bin/sudo ls", false},
      {"ssh web1", false},
      {"echo sudo; sudo ls", true},
      {"sudo-rs ls", false},
  };
  for (const auto& [line, runs] : cases) EXPECT_EQ(line_runs_sudo(line), runs) << line;
}

TEST(SudoPromptUser, Table) {
  const std::string lecture =
      "\r\nWe trust you have received the usual lecture from the local System\r\n"
      "Administrator. It usually boils down to these three things:\r\n\r\n"
      "    #1) Respect the privacy of others.\r\n"
      "    #2) Think before you type.\r\n"
      "    #3) With great power comes great responsibility.\r\n\r\n";
  struct Case {
    std::string text;
    SudoPromptMatch expected;
  };
  const std::vector<Case> cases = {
      {"$ sudo ls\r\n[sudo] password for alice: ", {Kind::named, "alice"}},
      {"[sudo] Passwort für alice:", {Kind::named, "alice"}},
      {"[sudo] alice:", {}},
      {"[sudo] password for alice :", {}},
      {"alice's password:", {Kind::named, "alice"}},
      {"Enter alice's password:", {}},
      {"bob's password: ", {Kind::named, "bob"}},
      {"[sudo] password for alice: \r", {}},
      {"junk\r[sudo] password for alice: ", {Kind::named, "alice"}},
      {"Password", {}},
      {"x:", {}},
      {"mac ~ % sudo ls" + lecture + "Password:", {Kind::after_sudo, ""}},
      {"mac ~ % sudo ls\r\nPassword:\r\nSorry, try again.\r\nPASSWORD:", {Kind::after_sudo, ""}},
      {"$ ssh web1\r\nPassword:", {}},
      {lecture + "Password:", {}},
      {"Password:", {}},
      {"longer prompt text:", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sudo_prompt_user(c.text), c.expected) << c.text;

  // The command line must be within the 16 lines above the prompt, blank
  // ones included.
  std::string text = "$ sudo ls\r\n";
  for (int i = 0; i < 15; ++i) text += "\r\n";
  EXPECT_EQ(sudo_prompt_user(text + "Password:").kind, Kind::after_sudo);
  EXPECT_EQ(sudo_prompt_user(text + "\r\nPassword:").kind, Kind::none);
}

TEST(SudoPromptWaiting, UserMustMatch) {
  const std::string prompt = ESC + "[1m[sudo] password for alice: " + ESC + "[0m";
  EXPECT_TRUE(sudo_prompt_waiting(prompt, "alice"));
  EXPECT_TRUE(sudo_prompt_waiting(prompt, " alice "));
  EXPECT_FALSE(sudo_prompt_waiting(prompt, "bob"));
  EXPECT_FALSE(sudo_prompt_waiting(prompt, "Alice"));
  const std::string bare = "mac ~ % sudo ls\r\nPassword:";
  EXPECT_TRUE(sudo_prompt_waiting(bare, "bob"));
  EXPECT_FALSE(sudo_prompt_waiting(bare, "  "));
  EXPECT_FALSE(sudo_prompt_waiting(bare, ""));
}

TEST(SudoPromptWatcher, ReportsEachChangeOnce) {
  using Change = SudoPromptWatcher::Change;
  SudoPromptWatcher watcher;
  EXPECT_EQ(watcher.feed("$ sudo ls\r\n", "alice"), Change::unchanged);
  EXPECT_EQ(watcher.feed("[sudo] password for alice: ", "alice"), Change::now_waiting);
  EXPECT_TRUE(watcher.is_waiting("alice"));
  EXPECT_FALSE(watcher.is_waiting("bob"));
  // Empty chunks change nothing and do not count.
  EXPECT_EQ(watcher.feed("", "alice"), Change::unchanged);

  watcher.mark_answered();
  EXPECT_FALSE(watcher.is_waiting("alice"));
  EXPECT_EQ(watcher.feed("", "alice"), Change::unchanged);
  EXPECT_FALSE(watcher.is_waiting("alice"));
  // The echoed line break clears it; a retry sets it again.
  EXPECT_EQ(watcher.feed("\r\n", "alice"), Change::now_not_waiting);
  EXPECT_EQ(watcher.feed("Sorry, try again.\r\n", "alice"), Change::unchanged);
  EXPECT_EQ(watcher.feed("[sudo] password for alice: ", "alice"), Change::now_waiting);
  EXPECT_TRUE(watcher.is_waiting("alice"));
}

TEST(SudoPromptWatcher, PromptSplitOverChunksAndOtherUsers) {
  using Change = SudoPromptWatcher::Change;
  SudoPromptWatcher watcher;
  EXPECT_EQ(watcher.feed("[sudo] passw", "alice"), Change::unchanged);
  EXPECT_EQ(watcher.feed("ord for alice: ", "alice"), Change::now_waiting);

  SudoPromptWatcher other;
  EXPECT_EQ(other.feed("[sudo] password for alice: ", "bob"), Change::unchanged);
  EXPECT_FALSE(other.is_waiting("bob"));
}

TEST(SudoPromptWatcher, ControlSequencesAloneLeaveAStandingPrompt) {
  using Change = SudoPromptWatcher::Change;
  // What a terminal may send while the prompt waits: nothing a reader sees.
  const std::vector<std::string> quiet = {
      ESC + "[?25l",                              // cursor hidden for a blink
      ESC + "[?25h",                              // and shown again
      ESC + "]0;alice@box: ~" + BEL,              // a window title with a colon
      ESC + "]2;sudo" + ESC + "\\" + ESC + "[K",  // a title, then erase to the line's end
      BEL,
      "\x08",
      "  \t",                                     // blanks after the colon
  };
  SudoPromptWatcher watcher;
  EXPECT_EQ(watcher.feed("$ sudo ls\r\n", "alice"), Change::unchanged);
  // Control sequences after the colon in the same chunk do not hide it.
  EXPECT_EQ(watcher.feed("[sudo] password for alice: " + ESC + "[?25h", "alice"), Change::now_waiting);
  for (const std::string& chunk : quiet) {
    EXPECT_EQ(watcher.feed(chunk, "alice"), Change::unchanged) << chunk;
    EXPECT_TRUE(watcher.is_waiting("alice")) << chunk;
  }
  // Visible output after the prompt ends it; the same quiet chunks then
  // bring nothing back.
  EXPECT_EQ(watcher.feed(ESC + "[1mx", "alice"), Change::now_not_waiting);
  for (const std::string& chunk : quiet) EXPECT_EQ(watcher.feed(chunk, "alice"), Change::unchanged) << chunk;
  EXPECT_FALSE(watcher.is_waiting("alice"));
}

TEST(SudoPromptWatcher, TailKeepsOnlyTheLastBytes) {
  // A blank line between the command and the prompt is skipped, so the
  // command line counts exactly while it is still in the kept tail.
  const auto fed = [](std::size_t blanks) {
    SudoPromptWatcher watcher;
    watcher.feed("sudo ls\r\n", "alice");
    watcher.feed(std::string(blanks, ' '), "alice");
    return watcher.feed("\r\nPassword:", "alice");
  };
  // 9 + blanks + 11 bytes in all; one byte more cuts the "s" of sudo.
  EXPECT_EQ(fed(SudoPromptWatcher::kTailBytes - 20), SudoPromptWatcher::Change::now_waiting);
  EXPECT_EQ(fed(SudoPromptWatcher::kTailBytes - 19), SudoPromptWatcher::Change::unchanged);
}

}  // namespace
}  // namespace qor
