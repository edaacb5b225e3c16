#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor::desktop {

// The body of a desktop notification as the notification server is to read
// it. A server that lists "body-markup" among its capabilities reads the
// body as markup, where a host's text such as `<a href=…>` or
// `<img src="file:///…">` would become a link or an image: for such a
// server the text is escaped, so that it shows as the text it is. Other
// servers show the body as it is. The title is plain text to every server
// and is sent unchanged.
std::string notification_body_for(std::string_view body, const std::vector<std::string>& server_capabilities);

}  // namespace qor::desktop
