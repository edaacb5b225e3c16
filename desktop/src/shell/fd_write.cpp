#include "shell/fd_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qor::desktop {

tl::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::error_code(errno, std::system_category()).message());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace qor::desktop
