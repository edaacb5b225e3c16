#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/version.hpp"
#include "shell/platform_info.hpp"

namespace qor::desktop {
namespace {

TEST(PlatformInfoTest, RecordForEachWindowSystem) {
  const std::string version(qor::version());
  EXPECT_EQ(platform_info_json("main", std::string("x11"), {}),
            "{\"os\":\"linux\",\"version\":\"" + version +
                "\",\"windowLabel\":\"main\",\"isMainWindow\":true,\"displayServer\":\"x11\",\"capabilities\":{"
                "\"multiWindow\":false,\"updater\":false,\"resizeSnapping\":false,\"localFiles\":true,"
                "\"nativeDialogs\":true,\"windowPositions\":true}}");
  EXPECT_EQ(platform_info_json("session-3", std::string("wayland"), {}),
            "{\"os\":\"linux\",\"version\":\"" + version +
                "\",\"windowLabel\":\"session-3\",\"isMainWindow\":false,\"displayServer\":\"wayland\","
                "\"capabilities\":{\"multiWindow\":false,\"updater\":false,\"resizeSnapping\":false,"
                "\"localFiles\":true,\"nativeDialogs\":true,\"windowPositions\":false}}");
  // No known window system: the key is left out and positions count as
  // available.
  const std::string none = platform_info_json("mainx", std::nullopt, {.multi_window = true});
  EXPECT_EQ(none.find("displayServer"), std::string::npos);
  EXPECT_NE(none.find("\"isMainWindow\":false"), std::string::npos);
  EXPECT_NE(none.find("\"multiWindow\":true"), std::string::npos);
  EXPECT_NE(none.find("\"windowPositions\":true}"), std::string::npos);
}

// The README's list of what Linux leaves out, one item a bullet: each item
// is named by exactly one bullet and no bullet names anything else. The
// capabilities the page is told are off here (resize snapping, window
// positions on Wayland, self-update without a signing key) are among them.
TEST(PlatformInfoTest, TheReadmeNamesExactlyWhatLinuxLeavesOut) {
  std::ifstream file(std::string(QOR_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(file);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  const auto start = readme.find("## What this Linux build does not do");
  ASSERT_NE(start, std::string::npos);
  const auto end = readme.find("\n## ", start + 1);
  std::vector<std::string> bullets;
  std::istringstream section(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  for (std::string line; std::getline(section, line);) {
    if (line.starts_with("- ")) bullets.push_back(line);
    else if (line.starts_with("  ") && !bullets.empty()) bullets.back() += " " + line.substr(2);
  }
  // Each item, by the words its bullet must hold.
  const std::vector<std::vector<std::string_view>> items = {
      {"Windows Hello"},
      {"Windows data protection"},
      {"resize snapping"},
      {"PuTTY", "`.reg`", "registry"},
      {"Windows agent pipe", "Pageant", "`SSH_AUTH_SOCK`"},
      {"revocation"},
      {"Wayland", "placed"},
      {"update signing key", "deb or rpm"},
  };
  const auto holds = [](const std::string& bullet, const std::vector<std::string_view>& words) {
    return std::all_of(words.begin(), words.end(), [&](auto w) { return bullet.find(w) != std::string::npos; });
  };
  for (const auto& words : items) {
    const auto count = std::count_if(bullets.begin(), bullets.end(), [&](const auto& b) { return holds(b, words); });
    EXPECT_EQ(count, 1) << words.front();
  }
  for (const auto& bullet : bullets) {
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const auto& words) { return holds(bullet, words); }))
        << "a bullet that names no item: " << bullet;
    for (std::string_view unfinished : {"not yet", "later", "unfinished", "planned", "TODO"}) {
      EXPECT_EQ(bullet.find(unfinished), std::string::npos) << bullet;
    }
  }
}

}  // namespace
}  // namespace qor::desktop
