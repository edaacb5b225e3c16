#include "qor/keys/key_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qor/base/core_error.hpp"
#include "qor/keys/private_key.hpp"

namespace qor {
namespace {

std::string system_message(int err) { return CoreError::io(std::error_code(err, std::generic_category())).detail(); }

}  // namespace

tl::expected<SecretBuffer, std::string> read_key_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO named as a key file cannot hang the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(system_message(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(system_message(err));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return tl::unexpected(S_ISDIR(info.st_mode) ? system_message(EISDIR) : std::string("not a regular file"));
  }
  SecretBuffer text;
  text.resize(kMaxKeyTextBytes + 1);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return tl::unexpected(system_message(err));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

}  // namespace qor
