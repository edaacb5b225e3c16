#include "key_tools.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/process.hpp"

namespace qor::keys_test {

KeyTools::KeyTools() {
  auto dir = test::TempDir::create("qor-keys");
  EXPECT_TRUE(dir.has_value()) << dir.error();
  if (dir) dir_.emplace(std::move(*dir));
}

ToolKey KeyTools::make(const std::string& name, const std::string& make, const std::string& show,
                       const std::string& passphrase) {
  ToolKey key;
  const std::filesystem::path folder = dir() / (std::to_string(++count_) + "-" + name);
  std::filesystem::create_directories(folder);
  key.path = folder / "key";
  key.passphrase = passphrase;
  const std::filesystem::path pass = folder / "pass";
  EXPECT_TRUE(test::write_file(pass, passphrase).has_value());
  test::RunOptions options;
  options.env = {{"K", key.path.string()}, {"P", pass.string()}, {"PASS", passphrase}};
  auto made = test::run_command({"sh", "-ec", make}, options);
  EXPECT_TRUE(made.ok()) << name << ": " << made.describe();
  auto shown = test::run_command({"sh", "-ec", show}, options);
  EXPECT_TRUE(shown.ok()) << name << ": " << shown.describe();
  key.public_line = type_and_blob(shown.out);
  key.text = test::read_file(key.path).value_or("");
  return key;
}

ToolKey KeyTools::ssh_keygen(const std::string& name, const std::string& args, const std::string& passphrase) {
  return make(name, "ssh-keygen -q " + args + " -C tool-comment -N \"$PASS\" -f \"$K\"", "cut -d' ' -f1,2 \"$K.pub\"",
              passphrase);
}

ToolKey KeyTools::openssl(const std::string& name, const std::string& script, const std::string& passphrase) {
  // ssh-keygen cannot read every PKCS#8 encryption, so the public key is
  // taken from a plain copy that openssl writes.
  return make(name, script + "; chmod 600 \"$K\"",
              "openssl pkey -in \"$K\" -passin \"pass:$PASS\" -out \"$K.plain\"; chmod 600 \"$K.plain\"; "
              "ssh-keygen -y -f \"$K.plain\"",
              passphrase);
}

ToolKey KeyTools::puttygen(const std::string& name, const std::string& args, const std::string& passphrase) {
  return make(name, "puttygen " + args + " -C tool-comment --new-passphrase \"$P\" -o \"$K\"",
              "puttygen \"$K\" --old-passphrase \"$P\" -O public-openssh -o \"$K.pub\" && cut -d' ' -f1,2 \"$K.pub\"",
              passphrase);
}

std::string type_and_blob(const std::string& line) {
  std::istringstream words(line);
  std::string type, blob;
  words >> type >> blob;
  return type + " " + blob;
}

}  // namespace qor::keys_test
