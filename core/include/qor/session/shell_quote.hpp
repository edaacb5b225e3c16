#pragma once

// Quoting for POSIX shells (sh, bash, dash, zsh): the text between single
// quotes, inside which nothing is special except the single quote itself.

#include <string>
#include <string_view>

namespace qor {

// 'text', with each ' written as '\'' (close, an escaped quote, reopen).
inline std::string shell_quote_posix(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (const char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace qor
