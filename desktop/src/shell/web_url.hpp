#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace qor::desktop {

struct WebUrl {
  std::string scheme;  // lower case
  // The normalised text: scheme and host in lower case, default port left
  // out, dot segments resolved, "/" for an empty path, and the characters
  // that must not stand bare percent-encoded.
  std::string href;
};

// Reads an absolute web address the way browsers do (the URL Standard's
// parser without a base). Addresses of the web schemes (http, https, ws,
// wss, ftp) are parsed in full; for any other scheme only the scheme is
// read and `href` is the text as given, since nothing else is opened.
// Failures carry the parser's text, such as "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6
// address", "invalid domain character" or "invalid international domain
// name".
tl::expected<WebUrl, std::string> parse_web_url(std::string_view input);

}  // namespace qor::desktop
