#pragma once

// PuTTY's saved sessions on this computer. On Windows PuTTY keeps them in
// the user's registry under kPuttySessionsKey; on Linux it keeps one file
// per session in its own folder, the file named as the registry names the
// subkey (percent-encoded) and holding "Name=value" lines. Both give the
// same session records, so the rows, the digest and the texts are one.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "qor/hostimport/host_import.hpp"

namespace qor::hostimport_detail {

// The sessions, in name order; an empty list when PuTTY has saved none
// here. The error is the system's text when the store of sessions exists
// but cannot be read.
tl::expected<std::vector<PuttySession>, std::string> read_putty_session_values();

// The folder the Linux reader looks in: "sessions" under $PUTTYDIR, or
// under ~/.putty when that is unset, as PuTTY itself chooses.
std::filesystem::path putty_sessions_folder();

// The sessions of one such folder; missing gives an empty list.
tl::expected<std::vector<PuttySession>, std::string> read_putty_session_folder(const std::filesystem::path& folder);

}  // namespace qor::hostimport_detail
