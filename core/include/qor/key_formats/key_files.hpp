#pragma once

// Key and certificate files on the local disk.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "qor/base/secret.hpp"
#include "qor/base/data_dir.hpp"  // expand_home, for the paths users type

namespace qor {

// A key or certificate file's text, in a wiping buffer. A file larger than
// a key can be is read only as far as the decoders need to refuse it. The
// error is the system's own wording with its number.
tl::expected<SecretBuffer, std::string> read_key_file(const std::filesystem::path& path);

}  // namespace qor
