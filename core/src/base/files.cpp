#include "qor/base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "qor/base/core_error.hpp"

namespace qor {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor on every exit path.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  bool ok() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // close() can report a delayed write error, so the writer checks it.
  int close() noexcept { return ::close(release()); }

 private:
  int fd_;
};

tl::expected<void, std::error_code> write_all(int fd, std::span<const std::byte> content) {
  const std::byte* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return tl::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return tl::unexpected(last_error());
  return {};
}

std::string system_text(int err) { return CoreError::io(std::error_code(err, std::generic_category())).detail(); }

// A regular file opened for reading, with its size.
tl::expected<std::pair<Fd, std::uint64_t>, std::string> open_regular(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return tl::unexpected(system_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(system_text(errno));
  if (S_ISDIR(info.st_mode)) return tl::unexpected(system_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(std::string("not a regular file"));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return std::pair<Fd, std::uint64_t>(std::move(fd), size);
}

tl::expected<std::size_t, std::string> read_into(int fd, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(system_text(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string too_large(std::size_t max_bytes) {
  if (max_bytes >= 1024 * 1024 && max_bytes % (1024 * 1024) == 0) {
    return fmt::format("the file is too large (the limit is {} MiB)", max_bytes / (1024 * 1024));
  }
  return fmt::format("the file is too large (the limit is {} KiB)", (max_bytes + 1023) / 1024);
}

}  // namespace

tl::expected<std::size_t, std::string> read_regular_file(const std::filesystem::path& path, std::span<char> buffer) {
  auto file = open_regular(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  return read_into(file->first.get(), buffer);
}

tl::expected<std::string, std::string> read_bounded_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = open_regular(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  if (file->second > max_bytes) return tl::unexpected(too_large(max_bytes));
  // One byte more than the limit, so a file that grew since fstat is caught.
  std::string text(static_cast<std::size_t>(file->second) + 1, '\0');
  auto got = read_into(file->first.get(), text);
  if (!got) return tl::unexpected(std::move(got.error()));
  if (*got == text.size()) {
    // Grown since fstat: read on up to the limit and refuse beyond it.
    text.resize(max_bytes + 1);
    auto more = read_into(file->first.get(), std::span<char>(text).subspan(*got));
    if (!more) return tl::unexpected(std::move(more.error()));
    *got += *more;
    if (*got > max_bytes) return tl::unexpected(too_large(max_bytes));
  }
  text.resize(*got);
  return text;
}

namespace {

// The bytes go to a synced temporary file beside the target, which is then
// renamed onto it (or, with `replace` off, only where no file stands), and
// the folder is synced so that the rename survives a power cut.
tl::expected<void, std::error_code> write_through_temporary(const std::filesystem::path& path,
                                                            std::span<const std::byte> content, mode_t mode,
                                                            bool replace) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd.ok()) return tl::unexpected(last_error());

  auto fail = [&](std::error_code ec) -> tl::expected<void, std::error_code> {
    ::unlink(tmpl.c_str());
    return tl::unexpected(ec);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(last_error());
  if (auto written = write_all(fd.get(), content); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (fd.close() != 0) return fail(last_error());
  const int renamed = replace ? ::rename(tmpl.c_str(), path.c_str())
                              : ::renameat2(AT_FDCWD, tmpl.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) return fail(last_error());
  return sync_dir(dir);
}

}  // namespace

tl::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                      std::span<const std::byte> content,
                                                      mode_t mode) {
  return write_through_temporary(path, content, mode, true);
}

tl::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::byte> content, mode_t mode) {
  return write_through_temporary(path, content, mode, false);
}

tl::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                      std::string_view content, mode_t mode) {
  return write_file_atomic(path, std::as_bytes(std::span{content.data(), content.size()}), mode);
}

tl::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& path,
                                                        mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return tl::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_private_dirs(path.parent_path(), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> ensure_private_dir(const std::filesystem::path& path) {
  if (auto created = create_private_dirs(path, 0700); !created) return created;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(last_error());
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> ensure_private_file(const std::filesystem::path& path) {
  // Read-only: only the mode changes, and the owner may change it on a file
  // it cannot write.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.ok()) return tl::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(last_error());
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<DataDirLock, std::string> DataDirLock::acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path lock_path = data_dir / "qorvane.lock";
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    return tl::unexpected(fmt::format("cannot create the lock file {}: {}", lock_path.string(),
                                      last_error().message()));
  }
  // flock belongs to the open file, so even a second open in this same
  // process is refused, and the kernel drops it when the process dies.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return tl::unexpected(fmt::format(
          "the data folder {} is in use by another Qorvane process", data_dir.string()));
    }
    return tl::unexpected(
        fmt::format("cannot lock the data folder {}: {}", data_dir.string(), last_error().message()));
  }
  return DataDirLock(fd.release());
}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

void raise_descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace qor
