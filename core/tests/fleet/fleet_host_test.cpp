// The texts one host of a run sends, and the line-ending converter of the
// Windows output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/fleet/fleet_host.hpp"

namespace qor {
namespace {

TEST(LineEndingConverter, TurnsCrLfIntoLfAcrossChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string out;
    bool held;
  };
  const std::vector<Case> cases = {
      {"within a chunk", {"a\r\nb\r\n"}, "a\nb\n", false},
      {"split across two chunks", {"a\r", "\nb"}, "a\nb", false},
      {"a lone carriage return stays", {"10%\r50%"}, "10%\r50%", false},
      {"a carriage return before other bytes comes back", {"a\r", "b"}, "a\rb", false},
      {"a carriage return at the end is held", {"done\r"}, "done", true},
  };
  for (const Case& c : cases) {
    LineEndingConverter converter;
    std::string out;
    for (const std::string& chunk : c.chunks) out += converter.convert(0, chunk);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(converter.holds(0), c.held) << c.name;
    EXPECT_FALSE(converter.holds(1)) << c.name;
  }
}

TEST(FleetHostTexts, RunTheCopiedFileAndRemoveIt) {
  EXPECT_EQ(fleet_script_command("/tmp/qor-run.ab'c"),
            "sh '/tmp/qor-run.ab'\\''c'\nrc=$?\nrm -f -- '/tmp/qor-run.ab'\\''c'\nexit $rc");
  const std::string_view copy = fleet_copy_script();
  // Private, removed by itself when stopped, and its path told before the
  // text is written.
  EXPECT_EQ(copy.substr(0, 10), "umask 077\n");
  EXPECT_NE(copy.find("trap 'rm -f \"$f\"; exit 143' HUP INT TERM"), std::string_view::npos);
  EXPECT_LT(copy.find("QOR-FILE:"), copy.find("cat >"));
  const std::string wrapper = fleet_windows_wrapper("Get-Date");
  EXPECT_NE(wrapper.find("'R2V0LURhdGU='"), std::string::npos);
  EXPECT_NE(wrapper.find("Out-String -Stream -Width 160"), std::string::npos);
}

}  // namespace
}  // namespace qor
