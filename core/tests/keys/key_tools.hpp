#pragma once

// Key files made at test time by the tools users make them with
// (ssh-keygen, openssl, puttygen), each in a folder of its own, with the
// public key the tool itself reports for it.

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace qor::keys_test {

struct ToolKey {
  std::filesystem::path path;
  std::string text;         // the private key file
  std::string passphrase;   // empty: none
  std::string public_line;  // "type base64", as the tool prints it
};

class KeyTools {
 public:
  KeyTools();

  // Runs `make` in a fresh folder with $K naming the key file to write and
  // $P a file holding the passphrase (or empty), then `show` with the same
  // variables to print the public key line.
  ToolKey make(const std::string& name, const std::string& make, const std::string& show,
               const std::string& passphrase = "");

  ToolKey ssh_keygen(const std::string& name, const std::string& args, const std::string& passphrase = "");
  ToolKey openssl(const std::string& name, const std::string& script, const std::string& passphrase = "");
  ToolKey puttygen(const std::string& name, const std::string& args, const std::string& passphrase = "");

  const std::filesystem::path& dir() const { return dir_->path(); }

 private:
  std::optional<test::TempDir> dir_;
  int count_ = 0;
};

// The first two words of a line ("type base64").
std::string type_and_blob(const std::string& line);

}  // namespace qor::keys_test
