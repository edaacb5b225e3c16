#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The login banner a server sent, as the connection keeps it: invalid UTF-8
// replaced with U+FFFD, Unicode white space trimmed from both ends, and none
// when nothing is left.
std::optional<std::string> banner_text(std::string_view raw);

}  // namespace qor
