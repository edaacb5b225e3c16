#include <gtest/gtest.h>

#include <array>

#include "platform/assets.hpp"

namespace qor::desktop {
namespace {

TEST(AssetsTest, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/INDEX.CSS", "text/css; charset=utf-8"},
      {"/icons/icon.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AssetsTest, LookupByRequestPath) {
  static const std::uint8_t index[] = {'<', 'p', '>'};
  static const std::uint8_t script[] = {'1'};
  static const std::array<Asset, 2> files = {Asset{"/index.html", index}, Asset{"/assets/app.js", script}};
  const AssetTable table(AssetSet{files});

  for (const char* path : {"/", "", "/index.html", "/index.html?x=1", "/?session=3#top"}) {
    const Asset* found = table.find(path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->path, "/index.html") << path;
  }
  ASSERT_NE(table.find("/assets/app.js"), nullptr);
  EXPECT_EQ(table.find("/assets/app.js")->bytes.size(), 1u);
  for (const char* path : {"/assets/", "/assets/app.js/", "/ASSETS/app.js", "assets/app.js", "/../index.html",
                           "/assets/../index.html", "/missing.js"}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace qor::desktop
