#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

// A text from a host as displayable_text (qor/base/text.hpp) shows it, but
// with each character that leaves out written as "\u{<hex>}" instead, for a
// name whose every byte counts: a certificate for "a\0.b" must not read as
// one for "a.b". An escape counts as its characters and a cut never splits
// one.
std::string escaped_display_text(std::string_view bytes, std::size_t max_chars);

}  // namespace qor
