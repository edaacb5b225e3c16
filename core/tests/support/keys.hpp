#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "support/temp_dir.hpp"

namespace qor::test {

struct KeyOptions {
  std::string type = "ed25519";  // as ssh-keygen -t takes it: ed25519, ecdsa, rsa, dsa
  int bits = 0;                  // 0: the type's default (rsa gets 2048 to stay quick)
  std::string comment = "qor-test";
  std::string passphrase;  // empty: unencrypted
  std::string format;      // empty: OpenSSH; "PEM" or "PKCS8" as ssh-keygen -m takes them
  std::string cipher;      // empty: ssh-keygen's own; else as ssh-keygen -Z takes it
};

// A key pair made by ssh-keygen in its own private folder, which lives as
// long as any copy of the KeyPair.
struct KeyPair {
  std::filesystem::path private_path;
  std::filesystem::path public_path;
  std::string private_text;
  std::string public_text;  // the .pub line without its newline, e.g. "ssh-ed25519 AAAA... qor-test"
  std::shared_ptr<const TempDir> folder;
};

tl::expected<KeyPair, std::string> make_key(const KeyOptions& options = {});

// The "SHA256:..." fingerprint ssh-keygen -l gives for a public key file,
// or for a public key line ("type base64 [comment]"); empty, and a failure
// of the test, when ssh-keygen cannot read it.
std::string keygen_fingerprint(const std::filesystem::path& public_file);
std::string keygen_fingerprint_of_line(const std::string& public_line);

// The first two words of a public key line ("type base64"), which is what
// known_hosts and authorized_keys compare.
std::string key_type_and_blob(const std::string& public_line);

}  // namespace qor::test
