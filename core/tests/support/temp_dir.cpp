#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qor::test {

namespace fs = std::filesystem;

tl::expected<TempDir, std::string> TempDir::create(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  fs::path root = (base != nullptr && *base != '\0') ? fs::path(base) : fs::path("/tmp");
  std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    return tl::make_unexpected("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  fs::path path(buffer.data());
  // mkdtemp already uses 0700; say it anyway in case of an odd umask.
  ::chmod(path.c_str(), 0700);
  return TempDir(std::move(path));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

tl::expected<void, std::string> write_file(const fs::path& path, std::string_view content, fs::perms mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return tl::make_unexpected("open " + path.string() + ": " + std::strerror(errno));
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = "write " + path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return tl::make_unexpected(error);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The file may have existed with other bits.
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
  return {};
}

tl::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::make_unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace qor::test
