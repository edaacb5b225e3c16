#pragma once

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace qor::desktop {

// Opens an address with the user's default program for its scheme (the
// browser for web links). Failures are the desktop's own texts.
tl::expected<void, std::string> open_uri_with_default_program(const std::string& uri);

// Opens a file with the user's default program for its type, to view or
// edit it; a folder is shown in the file manager. A file whose type can be
// run (programs, scripts, launchers) goes to the program for plain text
// instead, so opening never runs it.
tl::expected<void, std::string> open_path_for_editing(const std::filesystem::path& path);

}  // namespace qor::desktop
