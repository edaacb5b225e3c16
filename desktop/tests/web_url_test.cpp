#include "shell/web_url.hpp"

#include <gtest/gtest.h>

namespace qor::desktop {
namespace {

struct UrlCase {
  std::string_view input;
  std::string_view href;  // empty when the parse fails
  std::string_view error;
};

TEST(WebUrlTest, WebAddressesAreNormalised) {
  const UrlCase cases[] = {
      {"HTTPS://Example.COM", "https://example.com/", ""},
      {"http://example.com:80/a", "http://example.com/a", ""},
      {"https://example.com:443", "https://example.com/", ""},
      {"https://example.com:8443/x", "https://example.com:8443/x", ""},
      {"  http://exa\tmple.com/ \n", "http://example.com/", ""},
      {"http:\\\\host\\a\\b", "http://host/a/b", ""},
      {"http:////host/", "http://host/", ""},
      {"http://h/a/./b/../c", "http://h/a/c", ""},
      {"http://h/a/%2e%2E/b/..", "http://h/", ""},
      {"http://h/../../x", "http://h/x", ""},
      {"http://h/a b\"<>`{}?q r'#f g`", "http://h/a%20b%22%3C%3E%60%7B%7D?q%20r%27#f%20g%60", ""},
      {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9", ""},
      {"http://h?x", "http://h/?x", ""},
      {"http://user:p@ss@h/", "http://user:p%40ss@h/", ""},
      {"http://:secret@h/", "http://:secret@h/", ""},
      {"http://0x7f.1/", "http://127.0.0.1/", ""},
      {"http://3232235777", "http://192.168.1.1/", ""},
      {"http://[::1]:8080/", "http://[::1]:8080/", ""},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", ""},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", ""},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", ""},
      {"http://B%C3%BCcher.example/", "http://xn--bcher-kva.example/", ""},
      {"http://b\xc3\xbc"
       "cher.example/",
       "http://xn--bcher-kva.example/", ""},
      {"example.com", "", "relative URL without a base"},
      {"/path", "", "relative URL without a base"},
      {"", "", "relative URL without a base"},
      {"1http://x", "", "relative URL without a base"},
      {"http://", "", "empty host"},
      {"http://user@/", "", "empty host"},
      {"http://h:99999/", "", "invalid port number"},
      {"http://h:8o/", "", "invalid port number"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[1::2::3]/", "", "invalid IPv6 address"},
      {"http://1.2.3.256/", "", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
      {"http://exa mple.com/", "", "invalid domain character"},
      {"http://a%2Fb/", "", "invalid domain character"},
      {"http://a<b/", "", "invalid domain character"},
      {"http://\xff.example/", "", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_web_url(c.input);
    if (c.href.empty()) {
      ASSERT_FALSE(parsed) << c.input << " gave " << parsed->href;
      EXPECT_EQ(parsed.error(), c.error) << c.input;
    } else {
      ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
      EXPECT_EQ(parsed->href, c.href) << c.input;
    }
  }
}

TEST(WebUrlTest, OtherSchemesAreReadOnlyForTheirScheme) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mailto:someone@example.com", "mailto"},
      {"FILE:///etc/passwd", "file"},
      {"javascript:alert(1)", "javascript"},
      {"tel:+123", "tel"},
      {"HTTPS://h", "https"},
      {"Ftp://h", "ftp"},
  };
  for (const auto& [input, scheme] : cases) {
    const auto parsed = parse_web_url(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(parsed->scheme, scheme) << input;
  }
}

}  // namespace
}  // namespace qor::desktop
