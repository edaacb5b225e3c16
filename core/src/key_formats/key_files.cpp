#include "qor/key_formats/key_files.hpp"

#include <span>

#include "qor/base/files.hpp"
#include "qor/key_formats/private_key.hpp"

namespace qor {

tl::expected<SecretBuffer, std::string> read_key_file(const std::filesystem::path& path) {
  // One byte over the limit, so the key reader can tell a file that is too
  // long from one that fits.
  SecretBuffer text;
  text.resize(kMaxKeyTextBytes + 1);
  auto got = read_regular_file(path, std::span<char>(reinterpret_cast<char*>(text.data()), text.size()));
  if (!got) return tl::unexpected(std::move(got.error()));
  text.resize(*got);
  return text;
}

}  // namespace qor
