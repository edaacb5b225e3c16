// Turning what the user enters for a credential into the stored secret and
// its key fields, with keys, files and certificates made by the tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "inventory/inventory_fixture.hpp"
#include "key_tools.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/key_formats/certificate.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/key_formats/key_import.hpp"
#include "support/process.hpp"

namespace qor::keys_test {
namespace {

using inventory_test::ok;
using inventory_test::outcome;

constexpr const char* kImportPass = "import pass";

CredentialSecretInput pasted(const std::string& text, std::optional<std::string> passphrase = std::nullopt,
                             std::optional<std::string> certificate = std::nullopt) {
  SecretInputPrivateKey key{SecretBuffer(text), std::nullopt, std::nullopt};
  if (passphrase) key.passphrase = SecretBuffer(*passphrase);
  if (certificate) key.certificate = SecretBuffer(*certificate);
  return CredentialSecretInput{std::move(key)};
}

CredentialSecretInput from_file(const std::string& path, std::optional<std::string> passphrase = std::nullopt,
                                std::optional<std::string> certificate_path = std::nullopt) {
  SecretInputPrivateKeyFromFile key{path, std::nullopt, std::move(certificate_path)};
  if (passphrase) key.passphrase = SecretBuffer(*passphrase);
  return CredentialSecretInput{std::move(key)};
}

CredentialSecretInput key_file(const std::string& path, std::optional<std::string> passphrase = std::nullopt,
                               std::optional<std::string> certificate_path = std::nullopt) {
  SecretInputKeyFile key{path, std::nullopt, std::move(certificate_path)};
  if (passphrase) key.passphrase = SecretBuffer(*passphrase);
  return CredentialSecretInput{std::move(key)};
}

class ImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools_ = new KeyTools();
    plain_ = new ToolKey(tools_->ssh_keygen("plain", "-t ed25519"));
    encrypted_ = new ToolKey(tools_->ssh_keygen("encrypted", "-t ecdsa -b 384", kImportPass));
    ca_ = new ToolKey(tools_->ssh_keygen("ca", "-t ed25519"));
    // A user certificate for the plain key, signed by the CA, beside the key.
    auto signed_key = test::run_command({"ssh-keygen", "-q", "-s", ca_->path.string(), "-I", "test-id", "-n", "deploy",
                                         plain_->path.string() + ".pub"});
    EXPECT_TRUE(signed_key.ok()) << signed_key.describe();
    certificate_ = new std::string(test::read_file(plain_->path.string() + "-cert.pub").value_or(""));
  }
  static void TearDownTestSuite() {
    delete certificate_;
    delete ca_;
    delete encrypted_;
    delete plain_;
    delete tools_;
  }

  static inline KeyTools* tools_ = nullptr;
  static inline ToolKey* plain_ = nullptr;
  static inline ToolKey* encrypted_ = nullptr;
  static inline ToolKey* ca_ = nullptr;
  static inline std::string* certificate_ = nullptr;
};

TEST_F(ImportTest, PasswordsAreKeptAsTyped) {
  EXPECT_EQ(outcome(import_credential_secret({SecretInputPassword{SecretBuffer(std::string_view(""))}})),
            "InvalidInput: the password is empty");
  ImportedSecret spaces = ok(import_credential_secret({SecretInputPassword{SecretBuffer(std::string_view("  "))}}));
  EXPECT_EQ(spaces.secret, (StoredSecret{StoredPassword{SecretBuffer(std::string_view("  "))}}));
  EXPECT_EQ(spaces.fields, CredentialKeyFields{});
}

TEST_F(ImportTest, PastedKeysAreDescribed) {
  ImportedSecret plain = ok(import_credential_secret(pasted(plain_->text, std::string(""))));
  const auto& stored = std::get<StoredPrivateKey>(plain.secret.kind);
  EXPECT_EQ(stored.key_text.view(), plain_->text);  // unchanged, not trimmed
  EXPECT_FALSE(stored.passphrase.has_value());      // an empty passphrase counts as none
  EXPECT_FALSE(plain.fields.has_passphrase);
  EXPECT_EQ(plain.fields.public_key, plain_->public_line + " tool-comment");
  EXPECT_EQ(plain.fields.key_type, "ssh-ed25519");
  EXPECT_EQ(plain.fields.key_bits, 256u);
  ASSERT_TRUE(plain.fields.key_summary.has_value());
  EXPECT_TRUE(plain.fields.key_summary->starts_with("ssh-ed25519 SHA256:"));
  EXPECT_FALSE(plain.fields.generated);

  ImportedSecret encrypted = ok(import_credential_secret(pasted(encrypted_->text, std::string(kImportPass))));
  EXPECT_TRUE(encrypted.fields.has_passphrase);
  EXPECT_EQ(encrypted.fields.key_bits, 384u);
  EXPECT_EQ(std::get<StoredPrivateKey>(encrypted.secret.kind).passphrase->view(), kImportPass);

  EXPECT_EQ(outcome(import_credential_secret(pasted(encrypted_->text))),
            "InvalidInput: the key is encrypted: enter its passphrase");
  EXPECT_EQ(outcome(import_credential_secret(pasted("not a key"))),
            "InvalidInput: the key could not be read: the text is not a private key in a known format");
}

TEST_F(ImportTest, CertificatesMustRead) {
  ImportedSecret with = ok(import_credential_secret(pasted(plain_->text, std::nullopt, *certificate_)));
  EXPECT_TRUE(with.fields.has_certificate);
  EXPECT_EQ(std::get<StoredPrivateKey>(with.secret.kind).certificate->view(), *certificate_);

  ImportedSecret blank = ok(import_credential_secret(pasted(plain_->text, std::nullopt, std::string(" \n"))));
  EXPECT_FALSE(blank.fields.has_certificate);
  EXPECT_FALSE(std::get<StoredPrivateKey>(blank.secret.kind).certificate.has_value());

  EXPECT_EQ(outcome(import_credential_secret(pasted(plain_->text, std::nullopt, plain_->public_line))),
            "InvalidInput: the certificate could not be read: not an OpenSSH certificate (the line holds a "
            "ssh-ed25519 key)");
  std::string cut = *certificate_;
  cut.erase(cut.find(' ') + 200, 40);
  EXPECT_EQ(outcome(import_credential_secret(pasted(plain_->text, std::nullopt, cut))),
            "InvalidInput: the certificate could not be read: the ssh-ed25519-cert-v01@openssh.com key data is "
            "damaged");
  auto parsed = parse_certificate(*certificate_);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->algorithm, "ssh-ed25519-cert-v01@openssh.com");
}

TEST_F(ImportTest, KeysReadOnceFromFiles) {
  // The certificate beside the key is taken along.
  ImportedSecret read = ok(import_credential_secret(from_file(plain_->path.string())));
  EXPECT_TRUE(read.fields.has_certificate);
  EXPECT_EQ(read.fields.key_path, std::nullopt);  // the file is not referred to again
  EXPECT_EQ(std::get<StoredPrivateKey>(read.secret.kind).key_text.view(), plain_->text);

  ImportedSecret no_cert = ok(import_credential_secret(from_file(encrypted_->path.string(), std::string(kImportPass))));
  EXPECT_FALSE(no_cert.fields.has_certificate);

  const std::string missing = (tools_->dir() / "missing").string();
  EXPECT_EQ(outcome(import_credential_secret(from_file(missing))),
            "InvalidInput: cannot read " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(outcome(import_credential_secret(from_file(plain_->path.string(), std::nullopt, missing))),
            "InvalidInput: cannot read " + missing + ": No such file or directory (os error 2)");

  // A broken certificate beside the key fails the import.
  KeyTools tools;
  ToolKey other = tools.ssh_keygen("broken-cert", "-t ed25519");
  ASSERT_TRUE(test::write_file(other.path.string() + "-cert.pub", "ssh-ed25519-cert-v01@openssh.com AAAA").has_value());
  EXPECT_EQ(outcome(import_credential_secret(from_file(other.path.string()))),
            "InvalidInput: the certificate could not be read: the key data is damaged");
}

TEST_F(ImportTest, KeyFilesStayWhereTheyAre) {
  const char* saved = std::getenv("HOME");
  const std::string old_home = saved != nullptr ? saved : "";
  ::setenv("HOME", encrypted_->path.parent_path().c_str(), 1);
  // An encrypted key without its passphrase: asked for at login.
  ImportedSecret later = ok(import_credential_secret(key_file("~/key", std::nullopt, std::string("  "))));
  ::setenv("HOME", old_home.c_str(), 1);
  EXPECT_EQ(later.fields.key_summary, std::nullopt);
  EXPECT_FALSE(later.fields.has_passphrase);
  EXPECT_FALSE(later.fields.has_certificate);
  EXPECT_EQ(later.fields.key_path, "~/key");
  EXPECT_EQ(later.fields.public_key, encrypted_->public_line);
  const auto& stored = std::get<StoredKeyFile>(later.secret.kind);
  EXPECT_EQ(stored.path.view(), "~/key");  // as typed
  EXPECT_FALSE(stored.certificate_path.has_value());

  ImportedSecret now =
      ok(import_credential_secret(key_file(plain_->path.string(), std::nullopt, plain_->path.string() + "-cert.pub")));
  EXPECT_TRUE(now.fields.key_summary.has_value());
  EXPECT_TRUE(now.fields.has_certificate);

  EXPECT_EQ(outcome(import_credential_secret(key_file(encrypted_->path.string(), std::string("wrong")))),
            "InvalidInput: the key could not be read: the passphrase is wrong, or the key is damaged");
  const std::string missing = (tools_->dir() / "gone").string();
  EXPECT_EQ(outcome(import_credential_secret(key_file(missing))),
            "InvalidInput: cannot read " + missing + ": No such file or directory (os error 2)");
}

TEST_F(ImportTest, AgentsKeepTheirFingerprint) {
  ImportedSecret any = ok(import_credential_secret({SecretInputAgent{std::string(" \t")}}));
  EXPECT_EQ(any.secret, StoredSecret{StoredAgent{}});
  EXPECT_EQ(any.fields.agent_fingerprint, std::nullopt);
  ImportedSecret one = ok(import_credential_secret({SecretInputAgent{std::string("SHA256:abc ")}}));
  EXPECT_EQ(one.fields.agent_fingerprint, "SHA256:abc ");
  EXPECT_EQ(std::get<StoredAgent>(one.secret.kind).fingerprint->view(), "SHA256:abc ");
}

class CredentialRequests : public inventory_test::InventoryTest {};

TEST_F(CredentialRequests, CreateAndUpdateThroughTheImport) {
  EXPECT_EQ(outcome(create_credential(*store_, CredentialInput{"new", std::nullopt})),
            "InvalidInput: a new credential needs a secret");
  KeyTools tools;
  ToolKey key = tools.ssh_keygen("request", "-t ed25519");
  CredentialRecord made = ok(create_credential(*store_, CredentialInput{"deploy", pasted(key.text)}));
  EXPECT_EQ(made.kind, CredentialKind::PrivateKey);
  EXPECT_EQ(made.public_key, key.public_line + " tool-comment");

  CredentialRecord renamed = ok(update_credential(*store_, made.id, CredentialInput{"renamed", std::nullopt}));
  EXPECT_EQ(renamed.label, "renamed");
  EXPECT_EQ(renamed.public_key, made.public_key);

  CredentialRecord switched = ok(update_credential(
      *store_, made.id,
      CredentialInput{"pw", CredentialSecretInput{SecretInputPassword{SecretBuffer(std::string("p"))}}}));
  EXPECT_EQ(switched.kind, CredentialKind::Password);
  EXPECT_EQ(switched.public_key, std::nullopt);
  EXPECT_EQ(outcome(update_credential(*store_, made.id, CredentialInput{"x", pasted("junk")})),
            "InvalidInput: the key could not be read: the text is not a private key in a known format");
  EXPECT_EQ(ok(get_credential(*store_, made.id)).label, "pw");  // a failed import changed nothing
}

}  // namespace
}  // namespace qor::keys_test
