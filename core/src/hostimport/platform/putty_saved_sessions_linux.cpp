// PuTTY's session files on Linux: one regular file per session, each line
// "Name=value" with the value as written (numbers in decimal text).

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "hostimport/import_text.hpp"
#include "hostimport/platform/putty_saved_sessions.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor::hostimport_detail {
namespace {

// A real session file holds a few hundred short lines; these bound what a
// folder of other files can cost: one file, one value, the whole folder.
constexpr std::size_t kMaxSessionFileBytes = 1024 * 1024;
constexpr std::size_t kMaxValueBytes = 65536;
constexpr std::size_t kMaxSessions = 10000;

PuttySession read_session(const std::string& name, std::string_view text) {
  PuttySession session{name, {}};
  ByteReader reader(text);
  while (!reader.at_end()) {
    const std::string_view line = *reader.line();
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = ascii_lower(line.substr(0, equals));
    const std::string_view value = line.substr(equals + 1);
    if (!is_kept_session_value(key) || value.size() > kMaxValueBytes) continue;
    session.values.insert_or_assign(std::move(key), SessionValue(std::string(value)));
  }
  return session;
}

}  // namespace

std::filesystem::path putty_sessions_folder() {
  const char* dir = std::getenv("PUTTYDIR");
  const std::filesystem::path base = dir && *dir ? std::filesystem::path(dir) : expand_home("~/.putty");
  return base / "sessions";
}

tl::expected<std::vector<PuttySession>, std::string> read_putty_session_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::vector<PuttySession>{};
    return tl::unexpected(CoreError::io(error).message());
  }
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.path().filename().string());
    if (names.size() == kMaxSessions) break;
  }
  std::sort(names.begin(), names.end());
  std::vector<PuttySession> sessions;
  for (const std::string& name : names) {
    // Anything but a readable regular file of a sane size is no session,
    // as a registry subkey that cannot be opened is left out.
    auto text = read_bounded_file(folder / name, kMaxSessionFileBytes);
    if (!text) continue;
    sessions.push_back(read_session(name, *text));
  }
  return sessions;
}

tl::expected<std::vector<PuttySession>, std::string> read_putty_session_values() {
  return read_putty_session_folder(putty_sessions_folder());
}

}  // namespace qor::hostimport_detail
