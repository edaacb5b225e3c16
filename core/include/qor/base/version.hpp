#pragma once

#include <string_view>

namespace qor {

// The program's version text, as shown in the log's start line and the
// about box.
std::string_view version();

}  // namespace qor
