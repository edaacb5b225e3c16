#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/base/uuid.hpp"

namespace qor::desktop {

// Files the page streams to the program in chunks, so that a dropped file
// gets a local path an ordinary transfer can read. Each upload lives in a
// folder of its own, named by its id, inside the staging folder; the table of
// open uploads sits behind one mutex held for one operation at a time.
// Failures are the texts the page shows.
class StagedUploads {
 public:
  // `staging_dir` is the staging folder; nullopt when the user has no
  // temporary folder, and every upload then fails.
  explicit StagedUploads(std::optional<std::filesystem::path> staging_dir);
  ~StagedUploads();
  StagedUploads(const StagedUploads&) = delete;
  StagedUploads& operator=(const StagedUploads&) = delete;

  // Creates the upload's folder and its empty file; answers the upload id.
  tl::expected<std::string, std::string> begin(std::string_view name);
  // Appends the bytes to the upload's file, in the order the calls arrive.
  tl::expected<void, std::string> append(const Uuid& id, std::span<const std::uint8_t> bytes);
  // Flushes and closes the file and answers its path, or with `abort`
  // deletes the upload's folder and answers "".
  tl::expected<std::string, std::string> finish(const Uuid& id, bool abort);

  // Removes the staging folder with everything in it, ignoring failures:
  // the leftovers of an earlier run.
  void clear();

  const std::optional<std::filesystem::path>& staging_dir() const noexcept { return staging_dir_; }

 private:
  struct Upload {
    std::filesystem::path path;
    int fd = -1;
  };

  const std::optional<std::filesystem::path> staging_dir_;
  std::mutex mutex_;
  std::map<Uuid, Upload> table_;
};

// The file name an upload of `name` is staged under: the part after the last
// "/" or "\"; nullopt when that part is empty, "." or "..", or holds a NUL.
std::optional<std::string> staged_file_name(std::string_view name);

// The upload id of a chunk from its "stage-id" header: nullopt when the
// header is missing, holds anything but visible ASCII and tabs, or is not a
// UUID.
std::optional<Uuid> parse_stage_id(std::optional<std::string_view> header);

// The path of a remotely edited file that may be opened: `path` resolved
// (links followed) when it lies inside the resolved edit folder, compared
// component by component. Failures: the file system's text for a path that
// cannot be resolved, or "only files opened for remote editing can be
// opened".
tl::expected<std::filesystem::path, std::string> resolve_edit_file(const std::filesystem::path& edit_dir,
                                                                   const std::filesystem::path& path);

}  // namespace qor::desktop
