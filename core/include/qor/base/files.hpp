#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace qor {

// Replaces `path` with `content` so that a crash or power cut leaves either
// the old file or the new one, never a torn or empty one: the bytes go to a
// temporary file in the same folder, which is synced, renamed over the
// target, and then the folder itself is synced so the rename is durable.
// `mode` applies to the new file (files holding secrets or personal data use
// 0600).
tl::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                      std::span<const std::byte> content,
                                                      mode_t mode = 0600);
tl::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                      std::string_view content,
                                                      mode_t mode = 0600);

// As `write_file_atomic`, but only where no file of that name stands: an
// existing one stays and the write fails with EEXIST.
tl::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::byte> content, mode_t mode = 0600);

// Creates a folder and its missing parents; folders this creates get `mode`.
tl::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& path,
                                                        mode_t mode = 0700);

// A folder only its owner may enter: created as by `create_private_dirs`,
// and when it already exists, group and others lose every permission on it
// (a folder made 0755 by an older version, or by hand, is tightened).
tl::expected<void, std::error_code> ensure_private_dir(const std::filesystem::path& path);

// A file only its owner may read, created empty (0600) when missing and
// tightened to the owner's permissions when it exists. For files that a
// library opens itself with the process's umask, such as the log.
tl::expected<void, std::error_code> ensure_private_file(const std::filesystem::path& path);

// Reads a file the user named, which may be anything: only a regular file
// is read (opened without blocking, so a FIFO or device named by mistake
// cannot hang the caller), and never more than the buffer holds. Gives the
// number of bytes read; a count equal to the buffer's size means the file
// may be longer. Errors are the system's text ("No such file or directory
// (os error 2)") or "not a regular file".
tl::expected<std::size_t, std::string> read_regular_file(const std::filesystem::path& path, std::span<char> buffer);

// A whole regular file of at most `max_bytes`, as `read_regular_file` reads
// it; a longer one is refused before it is read, with a sentence that gives
// the limit, so a huge or sparse file costs neither time nor memory.
tl::expected<std::string, std::string> read_bounded_file(const std::filesystem::path& path, std::size_t max_bytes);

// Raises this process's soft open-file limit to its hard one, as a program
// that keeps many files open at once does at its start: desktops often set
// the soft one to 1024 for the sake of programs that use select(), and this
// one does not (the libraries it loads call it only on paths it never
// takes: a debugger's stack trace, entropy without getrandom). Leaves the
// limit as it is when it cannot.
void raise_descriptor_limit() noexcept;

// Holds an advisory lock on the data folder so only one process works on it.
// The lock is released when the holder is destroyed or the process ends, so
// a crash never leaves a stale lock behind.
class DataDirLock {
 public:
  // Fails with a sentence for the user when another process holds the
  // folder, or with the system's reason when the lock file cannot be made.
  static tl::expected<DataDirLock, std::string> acquire(const std::filesystem::path& data_dir);

  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qor
