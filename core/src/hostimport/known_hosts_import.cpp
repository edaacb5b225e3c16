// Reading a known_hosts file into single host patterns with their keys. The
// keys are not decoded here: the caller decodes each one and says which it
// could not read.

#include <string>

#include "import_text.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/openssh_import.hpp"

namespace qor {

using namespace hostimport_detail;

KnownHostsParse import_known_hosts(std::string_view text) {
  KnownHostsParse out;
  std::size_t hashed = 0;
  std::size_t number = 0;
  for (std::string_view raw : split_lines(text)) {
    ++number;
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    const std::string prefix = "line " + std::to_string(number) + ": ";
    if (line.starts_with('@')) {
      out.skipped.push_back(prefix + std::string(line.substr(0, find_white_space(line))) + " marker");
      continue;
    }
    const std::vector<std::string_view> fields = split_white_space(line);
    if (fields.size() < 3) {
      out.skipped.push_back(prefix + "malformed");
      continue;
    }
    // Hashed names cannot be turned back into hosts; one note for all of
    // them says how many were left out.
    if (fields[0].starts_with("|1|")) {
      ++hashed;
      continue;
    }
    std::string_view hosts = fields[0];
    for (;;) {
      const std::size_t comma = hosts.find(',');
      const std::string_view piece = hosts.substr(0, comma);
      if (is_wildcard_pattern(piece)) {
        out.skipped.push_back(prefix + "wildcard " + std::string(piece));
      } else {
        out.entries.push_back(KnownHostsEntry{std::string(piece), std::string(fields[1]), std::string(fields[2])});
      }
      if (comma == std::string_view::npos) break;
      hosts.remove_prefix(comma + 1);
    }
  }
  if (hashed > 0) {
    out.skipped.push_back(std::to_string(hashed) + (hashed == 1 ? " hashed entry" : " hashed entries") +
                          " (host names are not recoverable)");
  }
  return out;
}

}  // namespace qor
