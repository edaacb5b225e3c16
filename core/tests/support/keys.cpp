#include "support/keys.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/process.hpp"

namespace qor::test {

tl::expected<KeyPair, std::string> make_key(const KeyOptions& options) {
  auto folder = TempDir::create("qor-key");
  if (!folder) return tl::make_unexpected(folder.error());
  KeyPair pair;
  pair.folder = std::make_shared<const TempDir>(std::move(*folder));
  pair.private_path = *pair.folder / ("id_" + options.type);
  pair.public_path = pair.private_path;
  pair.public_path += ".pub";

  std::vector<std::string> argv{"ssh-keygen", "-q", "-t", options.type, "-C", options.comment,
                                "-N", options.passphrase, "-f", pair.private_path.string()};
  int bits = options.bits;
  if (bits == 0 && options.type == "rsa") bits = 2048;
  if (bits != 0) {
    argv.push_back("-b");
    argv.push_back(std::to_string(bits));
  }
  if (!options.format.empty()) {
    argv.push_back("-m");
    argv.push_back(options.format);
  }
  if (!options.cipher.empty()) {
    argv.push_back("-Z");
    argv.push_back(options.cipher);
  }
  auto result = run_command(argv);
  if (!result.ok()) return tl::make_unexpected("ssh-keygen failed: " + result.describe());
  auto private_text = read_file(pair.private_path);
  if (!private_text) return tl::make_unexpected(private_text.error());
  auto public_text = read_file(pair.public_path);
  if (!public_text) return tl::make_unexpected(public_text.error());
  pair.private_text = std::move(*private_text);
  pair.public_text = std::move(*public_text);
  while (!pair.public_text.empty() && (pair.public_text.back() == '\n' || pair.public_text.back() == '\r')) {
    pair.public_text.pop_back();
  }
  return pair;
}

std::string keygen_fingerprint(const std::filesystem::path& public_file) {
  auto listed = run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", public_file.string()});
  EXPECT_TRUE(listed.ok()) << listed.describe();
  std::istringstream words(listed.out);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

std::string keygen_fingerprint_of_line(const std::string& public_line) {
  auto dir = TempDir::create();
  EXPECT_TRUE(dir) << dir.error();
  if (!dir) return {};
  const auto path = dir->path() / "key.pub";
  auto written = write_file(path, public_line + "\n");
  EXPECT_TRUE(written) << written.error();
  return written ? keygen_fingerprint(path) : std::string();
}

std::string key_type_and_blob(const std::string& public_line) {
  std::istringstream words(public_line);
  std::string type, blob;
  words >> type >> blob;
  return blob.empty() ? type : type + " " + blob;
}

}  // namespace qor::test
