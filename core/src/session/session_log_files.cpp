#include "qor/session/session_log_files.hpp"

#include <cstddef>
#include <system_error>
#include <vector>

namespace qor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads "<sep><1 to 6 digits>" at `at`; false leaves `at` where it was.
bool take_number(std::string_view text, std::size_t& at, char sep) {
  if (at >= text.size() || text[at] != sep) return false;
  std::size_t end = at + 1;
  while (end < text.size() && is_digit(text[end])) ++end;
  const std::size_t digits = end - at - 1;
  if (digits < 1 || digits > 6) return false;
  at = end;
  return true;
}

}  // namespace

bool is_session_log_name(std::string_view name) {
  constexpr std::string_view kExtension = ".log";
  if (name.size() < kExtension.size() || name.substr(name.size() - kExtension.size()) != kExtension) return false;
  const std::string_view rest = name.substr(0, name.size() - kExtension.size());
  constexpr std::string_view kPattern = "dddd-dd-dd_dddddd";
  if (rest.size() < kPattern.size()) return false;
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    if (kPattern[i] == 'd' ? !is_digit(rest[i]) : rest[i] != kPattern[i]) return false;
  }
  std::size_t at = kPattern.size();
  take_number(rest, at, '-');
  take_number(rest, at, '.');
  return at == rest.size();
}

std::uint64_t prune_session_logs(const std::filesystem::path& folder, std::uint32_t days,
                                 std::chrono::system_clock::time_point now,
                                 const std::set<std::filesystem::path>& open_paths) {
  namespace fs = std::filesystem;
  if (days == 0) return 0;
  // Compared in seconds first: the span in the clock's own unit can overflow.
  const auto span = std::chrono::seconds(std::int64_t{days} * 86'400);
  if (std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()) < span) return 0;
  const auto cutoff =
      fs::file_time_type::clock::from_sys(now - std::chrono::duration_cast<std::chrono::system_clock::duration>(span));

  std::error_code error;
  fs::directory_iterator top(folder, error);
  if (error) return 0;
  std::vector<fs::path> host_folders;
  for (const fs::directory_entry& entry : top) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) host_folders.push_back(entry.path());
  }

  std::uint64_t removed = 0;
  for (const fs::path& host_folder : host_folders) {
    fs::directory_iterator files(host_folder, error);
    if (error) continue;
    std::vector<fs::path> old;
    for (const fs::directory_entry& entry : files) {
      if (!is_session_log_name(entry.path().filename().string())) continue;
      if (open_paths.contains(entry.path())) continue;
      const fs::file_status status = entry.symlink_status(error);
      if (error || !fs::is_regular_file(status)) continue;
      const auto written = entry.last_write_time(error);
      if (!error && written < cutoff) old.push_back(entry.path());
    }
    std::uint64_t removed_here = 0;
    for (const fs::path& path : old) {
      if (fs::remove(path, error) && !error) ++removed_here;
    }
    removed += removed_here;
    // Only a folder this pass emptied of logs goes, and only when nothing
    // else is left in it: the log folder may be one that holds the user's
    // own folders (the home folder, say), whose empty ones are theirs.
    if (removed_here > 0) fs::remove(host_folder, error);  // fails while anything is left, as expected
  }
  return removed;
}

}  // namespace qor
