#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qor::desktop
