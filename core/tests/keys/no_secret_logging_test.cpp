// Key material never reaches the log, with every level on and the SSH
// library's own messages routed into it.
#include <gtest/gtest.h>

#include <string>

#include "key_tools.hpp"
#include "qor/key_formats/key_import.hpp"
#include "qor/key_formats/key_material.hpp"
#include "qor/log/log.hpp"

namespace qor::keys_test {
namespace {

TEST(KeyLogging, NoKeyTextOrPassphraseIsLogged) {
  KeyTools tools;
  const std::filesystem::path logs = tools.dir() / "logs";
  if (!install_logging(LogSetup{logs, "trace", nullptr})) GTEST_SKIP() << "the log was installed elsewhere";
  bridge_libssh_logging();

  const std::string passphrase = "passphrase-that-must-not-leak";
  ToolKey openssh = tools.ssh_keygen("logged", "-t rsa -b 2048", passphrase);
  ToolKey ppk = tools.puttygen("logged-ppk", "-t ed25519 --ppk-param memory=1024,passes=1", passphrase);
  for (const ToolKey* key : {&openssh, &ppk}) {
    for (std::optional<std::string_view> given :
         {std::optional<std::string_view>(passphrase), std::optional<std::string_view>("wrong-passphrase-text"),
          std::optional<std::string_view>()}) {
      (void)decode_private_key(key->text, given);
      (void)key_summary(key->text, given);
    }
    // Damaged texts take the failure paths of the library too.
    std::string damaged = key->text;
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    (void)decode_private_key(damaged, std::string_view(passphrase));
  }
  auto generated = generate_key_pair(KeyType::Ed25519, "c");
  ASSERT_TRUE(generated.has_value());
  flush_logging();

  const std::string log = test::read_file(logs / "qorvane.log").value_or("");
  // The library did write its own messages about these keys.
  EXPECT_NE(log.find("libssh: ssh_pki_import_privkey_base64"), std::string::npos);
  EXPECT_EQ(log.find(passphrase), std::string::npos);
  EXPECT_EQ(log.find("wrong-passphrase-text"), std::string::npos);
  // No line of any private key's body (each is 64 or 70 base64 characters).
  for (const std::string& text : {openssh.text, ppk.text, std::string(generated->private_text.view())}) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (line.size() >= 40 && line.find(':') == std::string::npos && line.find("-----") == std::string::npos) {
        EXPECT_EQ(log.find(line), std::string::npos) << line;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace qor::keys_test
