#pragma once

// A text a server sent that goes into an error (an SFTP status message,
// say) is cut to this many bytes: a server may send megabytes where a
// sentence is meant, and the error travels to the log, the interface and
// the transfer's record.

#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

inline constexpr std::size_t kMaxServerTextBytes = 1024;

// The text whole when it fits in kMaxServerTextBytes; else its start, cut
// between two UTF-8 characters, and "…", together within that length.
std::string cut_server_text(std::string_view text);

}  // namespace qor
