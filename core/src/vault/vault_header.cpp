#include "qor/vault/vault_header.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "qor/base/files.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<VaultMode>;
template struct json::Codec<KdfParams>;
template struct json::Codec<HelloWrap>;
template struct json::Codec<VaultHeader>;

namespace {

// The vault file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxVaultFileBytes = 1 << 20;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// The whole file; none when it does not exist.
tl::expected<std::optional<std::string>, std::error_code> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return tl::unexpected(last_errno());
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_errno();
      ::close(fd);
      return tl::unexpected(error);
    }
    if (n == 0) break;
    // Past the limit the reader refuses the text anyway; stop reading there.
    if (text.size() > kMaxVaultFileBytes) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

std::filesystem::path vault_file_path(const std::filesystem::path& data_dir) { return data_dir / "vault.json"; }

tl::expected<std::optional<VaultHeader>, CoreError> read_vault_header_file(const std::filesystem::path& data_dir) {
  auto text = read_small_file(vault_file_path(data_dir));
  if (!text) return tl::unexpected(CoreError::io(text.error()));
  if (!*text) return std::optional<VaultHeader>();
  auto header = json::from_text<VaultHeader>(**text, kMaxVaultFileBytes);
  if (!header) return tl::unexpected(CoreError::internal("serialisation: " + header.error().text()));
  return std::optional<VaultHeader>(std::move(*header));
}

std::string serialize_vault_header(const VaultHeader& header) { return json::to_json(header, json::Layout::Indented); }

tl::expected<void, CoreError> save_vault_header(const std::filesystem::path& data_dir, const VaultHeader& header) {
  const std::string bytes = serialize_vault_header(header);
  if (auto written = write_file_atomic(vault_file_path(data_dir), bytes, 0600); !written) {
    return tl::unexpected(CoreError::io(written.error()));
  }
  return {};
}

std::string new_hello_key_name() {
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string name = "qor-vault-";
  for (unsigned char b : bytes) name += fmt::format("{:02x}", b);
  return name;
}

}  // namespace qor
