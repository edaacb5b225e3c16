#include "shell/staged_uploads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "shell/fd_write.hpp"

namespace qor::desktop {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

std::optional<std::string> staged_file_name(std::string_view name) {
  const auto separator = name.find_last_of("/\\");
  const std::string_view file = separator == std::string_view::npos ? name : name.substr(separator + 1);
  if (file.empty() || file == "." || file == ".." || file.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(file);
}

std::optional<Uuid> parse_stage_id(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (const char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  auto id = Uuid::parse(*header);
  if (!id) return std::nullopt;
  return *id;
}

tl::expected<std::filesystem::path, std::string> resolve_edit_file(const std::filesystem::path& edit_dir,
                                                                   const std::filesystem::path& path) {
  std::error_code error;
  const auto folder = std::filesystem::canonical(edit_dir, error);
  if (error) return tl::unexpected(error.message());
  auto file = std::filesystem::canonical(path, error);
  if (error) return tl::unexpected(error.message());
  // Whole components: "/tmp/Qorvane-edit2/x" does not lie in "/tmp/Qorvane-edit".
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) {
      return tl::unexpected(std::string("only files opened for remote editing can be opened"));
    }
  }
  return file;
}

StagedUploads::StagedUploads(std::optional<std::filesystem::path> staging_dir) : staging_dir_(std::move(staging_dir)) {}

StagedUploads::~StagedUploads() {
  for (auto& [id, upload] : table_) ::close(upload.fd);
}

tl::expected<std::string, std::string> StagedUploads::begin(std::string_view name) {
  auto file_name = staged_file_name(name);
  if (!file_name) return tl::unexpected(std::string("invalid file name"));
  if (!staging_dir_) return tl::unexpected(std::string("there is no temporary folder for staged files"));
  const Uuid id = Uuid::v4();
  const auto folder = *staging_dir_ / id.to_string();
  if (auto created = create_private_dirs(folder); !created) return tl::unexpected(created.error().message());
  Upload upload{folder / *file_name, -1};
  upload.fd = ::open(upload.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (upload.fd < 0) return tl::unexpected(errno_text(errno));
  std::lock_guard lock(mutex_);
  table_.emplace(id, std::move(upload));
  return id.to_string();
}

tl::expected<void, std::string> StagedUploads::append(const Uuid& id, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  auto found = table_.find(id);
  if (found == table_.end()) return tl::unexpected(std::string("unknown upload"));
  // A failed write keeps the entry, so that the page's abort still removes it.
  return write_all(found->second.fd, bytes);
}

tl::expected<std::string, std::string> StagedUploads::finish(const Uuid& id, bool abort) {
  Upload upload;
  {
    std::lock_guard lock(mutex_);
    auto found = table_.find(id);
    if (found == table_.end()) return tl::unexpected(std::string("unknown upload"));
    upload = std::move(found->second);
    table_.erase(found);
  }
  if (::fsync(upload.fd) != 0) {
    const int error = errno;
    ::close(upload.fd);
    return tl::unexpected(errno_text(error));
  }
  ::close(upload.fd);
  if (!abort) return from_utf8_lossy(upload.path.native());
  std::error_code ignored;
  std::filesystem::remove_all(upload.path.parent_path(), ignored);
  return std::string();
}

void StagedUploads::clear() {
  if (!staging_dir_) return;
  std::error_code ignored;
  std::filesystem::remove_all(*staging_dir_, ignored);
}

}  // namespace qor::desktop
