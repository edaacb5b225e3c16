// The bytes typed for text sent to a terminal: line breaks, bracketed paste
// and the refusal of a multi-line paste where the program cannot take one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/session/send_text.hpp"

namespace qor {
namespace {

struct SendCase {
  const char* name;
  std::string text;
  bool run;
  bool bracketed;
  std::string bytes;  // expected when not refused
  bool refused = false;
};

TEST(PrepareSendText, Table) {
  const std::string ESC = "\x1b";
  const std::vector<SendCase> cases = {
      {"trailing LF dropped", "ls -l\n", false, false, "ls -l"},
      {"run adds one CR", "ls -l\n", true, false, "ls -l\r"},
      {"two lines bracketed", "a\r\nb\n", false, true, ESC + "[200~a\rb" + ESC + "[201~"},
      {"two lines bracketed, run", "a\r\nb\n", true, true, ESC + "[200~a\rb" + ESC + "[201~\r"},
      {"two lines typed", "a\r\nb\n", true, false, "a\rb\r"},
      {"two lines pasted without bracketing", "a\r\nb\n", false, false, "", true},
      {"end marker removed, single line", "x" + ESC + "[201~y", false, true, "xy"},
      {"marker rebuilt by removal is removed too", "a\n" + ESC + "[20" + ESC + "[201~1~b", false, true,
       ESC + "[200~a\rb" + ESC + "[201~"},
      {"only line breaks, run", "\r\n\n\r", true, false, "\r"},
      {"only line breaks, not run", "\n\n", false, false, ""},
      {"empty", "", false, true, ""},
      {"lone LF and CR LF and CR inside", "a\nb\r\nc\rd", true, false, "a\rb\rc\rd\r"},
      {"typed CR makes it multi-line", "a\rb", false, false, "", true},
      {"leading blanks and breaks kept", "\n  x", false, true, ESC + "[200~\r  x" + ESC + "[201~"},
  };
  for (const auto& c : cases) {
    auto result = prepare_send_text(c.text, c.run, c.bracketed);
    if (c.refused) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(),
                "the program in this terminal does not accept a multi-line paste; send it with Run to type it line "
                "by line")
          << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(result->view(), c.bytes) << c.name;
      EXPECT_LE(result->size(), c.text.size() + 13) << c.name;
    }
  }
}

}  // namespace
}  // namespace qor
