#include <gtest/gtest.h>

#include <array>

#include "platform/page_policy.hpp"

namespace qor::desktop {
namespace {

TEST(PagePolicyTest, OriginsOfUris) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  const Case cases[] = {
      {"qorvane://app/index.html", "qorvane://app"},
      {"QORVANE://APP/index.html?x#y", "qorvane://app"},
      {"qorvane://app", "qorvane://app"},
      {"qorvane://app?x", "qorvane://app"},
      {"qorvane://evil@app/", "qorvane://app"},
      {"qorvane://app.evil/", "qorvane://app.evil"},
      {"qorvane://app:80/", "qorvane://app:80"},
      {"https://example.com/a", "https://example.com"},
      {"data:text/html,<p>qorvane://app/</p>", ""},
      {"about:blank", ""},
      {"blob:qorvane://app/1234", ""},
      {"qorvane:///index.html", ""},
      {"", ""},
      {"://app/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_origin(c.uri), c.origin) << c.uri;
  EXPECT_TRUE(is_app_uri("qorvane://app/index.html"));
  EXPECT_FALSE(is_app_uri("qorvane://app.evil/index.html"));
  EXPECT_FALSE(is_app_uri("qorvane://app@evil/index.html"));
  EXPECT_FALSE(is_app_uri("about:blank"));
}

TEST(PagePolicyTest, ScriptHashesAreSha256InBase64) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(PagePolicyTest, ReleasePolicy) {
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'none'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
            "form-action 'none'");
  const std::array<std::string, 2> hashes = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(content_security_policy(hashes).substr(0, 60),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b';");
}

}  // namespace
}  // namespace qor::desktop
