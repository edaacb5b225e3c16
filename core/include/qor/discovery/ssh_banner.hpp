#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The identification line among the first bytes a server sent: the first
// line that begins "SSH-", without its line end, at most 255 characters.
std::optional<std::string> extract_ssh_banner(std::string_view captured);

}  // namespace qor
