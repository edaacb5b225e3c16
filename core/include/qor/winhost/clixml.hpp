#pragma once

// PowerShell writes its error stream to a non-interactive caller as
// serialized objects ("#< CLIXML" and XML). These readers turn that back
// into the plain text a user would have seen. They never fail: whatever
// cannot be read stays as it was or is dropped.

#include <string>
#include <string_view>

namespace qor {

// The error strings of a CLIXML error stream, decoded and joined; the text
// before the marker is kept; a text without the marker comes back as it is.
std::string parse_clixml_errors(std::string_view text);

// Every CR LF pair becomes LF; lone CRs stay.
std::string crlf_to_lf(std::string_view text);

}  // namespace qor
