#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace qor::test {

// A private folder (mode 0700) under $TMPDIR or /tmp with a unique name,
// removed with everything in it when the owner goes away. Fixtures that run
// in parallel each get their own, so nothing depends on a fixed path.
class TempDir {
 public:
  static tl::expected<TempDir, std::string> create(std::string_view prefix = "qor-test");

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Removes the folder now; the object is empty afterwards.
  void remove();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Small file helpers for fixtures; errors come back as text for test output.
tl::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view content,
                                           std::filesystem::perms mode = std::filesystem::perms(0600));
tl::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Quotes a word for /bin/sh.
std::string shell_quote(std::string_view word);

}  // namespace qor::test
