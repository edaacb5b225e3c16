// Key descriptions, generation and the key operations on a real store,
// checked against what ssh-keygen says about the same keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "inventory/inventory_fixture.hpp"
#include "qor/base/base64.hpp"
#include "key_tools.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/key_formats/key_files.hpp"
#include "qor/key_formats/key_material.hpp"
#include "support/process.hpp"

namespace qor::keys_test {
namespace {

using inventory_test::ok;
using inventory_test::outcome;

// What ssh-keygen -l prints for a key file: bits, fingerprint, comment, type.
std::vector<std::string> keygen_listing(const std::filesystem::path& file) {
  auto listed = test::run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", file.string()});
  EXPECT_TRUE(listed.ok()) << listed.describe();
  std::istringstream words(listed.out);
  std::vector<std::string> out;
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

TEST(PublicKeys, DescriptionsMatchSshKeygen) {
  KeyTools tools;
  const std::pair<ToolKey, std::string> keys[] = {
      {tools.ssh_keygen("ed", "-t ed25519"), "ssh-ed25519"},
      {tools.ssh_keygen("rsa", "-t rsa -b 2048"), "ssh-rsa"},
      {tools.ssh_keygen("rsa3", "-t rsa -b 3071"), "ssh-rsa"},
      {tools.ssh_keygen("ec521", "-t ecdsa -b 521"), "ecdsa-sha2-nistp521"},
      {tools.ssh_keygen("dsa", "-t dsa"), "ssh-dss"},
  };
  for (const auto& [key, algorithm] : keys) {
    SCOPED_TRACE(algorithm);
    auto line = test::read_file(key.path.string() + ".pub");
    ASSERT_TRUE(line.has_value());
    auto parsed = parse_public_key_line(*line);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const PublicKeyInfo info = public_key_info(*parsed);
    const std::vector<std::string> listing = keygen_listing(key.path.string() + ".pub");
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_EQ(std::to_string(info.bits), listing[0]);
    EXPECT_EQ(fingerprint_text(*parsed), listing[1]);
    EXPECT_EQ(info.summary, algorithm + " " + listing[1]);
    EXPECT_EQ(info.algorithm, algorithm);
    EXPECT_EQ(info.openssh, key.public_line + " tool-comment");
    EXPECT_EQ(algorithm + " " + info.blob, key.public_line);
  }
  auto ed = parse_public_key_line(test::read_file(keys[0].first.path.string() + ".pub").value());
  const std::string fingerprint = fingerprint_text(*ed);
  EXPECT_EQ(fingerprint.size(), 7u + 43u);
  EXPECT_EQ(fingerprint.find('='), std::string::npos);
}

TEST(PublicKeys, LinesThatDoNotRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a public key line (expected the key type and its base64 data)"},
      {"ssh-ed25519", "not a public key line (expected the key type and its base64 data)"},
      {"ssh-ed25519 !!!!", "the key data is not valid base64"},
      {"ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIHWoTh+zlAx+8irUSrG/FdvmO6kVLtuxbRn1b7HEH4dw",
       "the line names a ssh-rsa key but holds a ssh-ed25519 key"},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHWoTh+zlAx+8irUSrG/FdvmO6kVLtuxbRn1b7HE",
       "the ssh-ed25519 key data is damaged"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    auto parsed = parse_public_key_line(line);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), message);
  }
}

TEST(KeyText, AnEncryptedOpenSshKeyIsDescribedWithoutItsPassphrase) {
  KeyTools tools;
  ToolKey openssh = tools.ssh_keygen("enc", "-t ed25519", "secret words");
  auto info = read_key_text(openssh.text, std::nullopt);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->openssh, openssh.public_line);  // the comment is in the encrypted part
  EXPECT_EQ(outcome(key_summary(openssh.text, std::nullopt)),
            "InvalidInput: the key is encrypted: enter its passphrase");
  EXPECT_EQ(ok(key_summary(openssh.text, std::string_view("secret words"))), info->summary);

  ToolKey pkcs8 = tools.ssh_keygen("pkcs8", "-t rsa -b 2048 -m PKCS8", "secret words");
  EXPECT_EQ(outcome(read_key_text(pkcs8.text, std::nullopt)),
            "InvalidInput: the key could not be read: The key is encrypted");
  EXPECT_EQ(outcome(key_summary(pkcs8.text, std::string_view("wrong"))),
            "InvalidInput: the key could not be read: the passphrase is wrong, or the key is damaged");
  EXPECT_EQ(ok(read_key_text(pkcs8.text, std::string_view("secret words"))).openssh, pkcs8.public_line);
}

TEST(KeyGeneration, KeysTheToolsAccept) {
  KeyTools tools;
  for (KeyType type : {KeyType::Ed25519, KeyType::Rsa}) {
    auto pair = generate_key_pair(type, "made by test");
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    const std::string text(pair->private_text.view());
    EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::filesystem::path file = tools.dir() / (type == KeyType::Rsa ? "gen-rsa" : "gen-ed");
    ASSERT_TRUE(test::write_file(file, text).has_value());
    // ssh-keygen reads it, finds the same public key, and the comment.
    auto derived = test::run_command({"ssh-keygen", "-y", "-f", file.string()});
    ASSERT_TRUE(derived.ok()) << derived.describe();
    EXPECT_EQ(type_and_blob(derived.out) + " made by test", pair->info.openssh);
    const std::vector<std::string> listing = keygen_listing(file);
    ASSERT_EQ(listing.size(), 6u);  // "made by test" is three words
    EXPECT_EQ(listing[0], type == KeyType::Rsa ? "4096" : "256");
    EXPECT_EQ(pair->info.bits, type == KeyType::Rsa ? 4096u : 256u);
    EXPECT_EQ(pair->info.algorithm, type == KeyType::Rsa ? "ssh-rsa" : "ssh-ed25519");
    EXPECT_EQ(pair->info.summary, pair->info.algorithm + " " + listing[1]);
  }
}

class KeyOperations : public inventory_test::InventoryTest {
 protected:
  struct Logged {
    ActivityKind kind;
    std::string summary;
    std::string detail;
  };
  KeyActivityLog recorder() {
    return [this](ActivityKind kind, std::string_view summary, std::string_view detail) {
      logged_.push_back({kind, std::string(summary), std::string(detail)});
    };
  }
  std::vector<Logged> logged_;
};

TEST_F(KeyOperations, GenerateKeyStoresTheKeyAsACredential) {
  CredentialRecord record =
      ok(generate_key(*store_, GenerateKeyInput{"  build server  ", KeyType::Ed25519, std::string("  ")}, recorder()));
  EXPECT_EQ(record.label, "build server");
  EXPECT_TRUE(record.generated);
  EXPECT_EQ(record.key_type, "ssh-ed25519");
  EXPECT_EQ(record.key_bits, 256u);
  ASSERT_TRUE(record.public_key.has_value());
  EXPECT_TRUE(record.public_key->ends_with(" qor-build-server"));
  EXPECT_EQ(record.kind, CredentialKind::PrivateKey);
  EXPECT_FALSE(record.has_passphrase);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].kind, ActivityKind::KeyGenerated);
  EXPECT_EQ(logged_[0].summary, "Generated ed25519 key build server");
  EXPECT_EQ(logged_[0].detail,
            R"({"credentialId":")" + record.id.to_string() + R"(","fingerprint":")" + *record.key_summary + R"("})");
  // The stored key decodes to the public key the record shows.
  auto secret = ok(credential_secret(*store_, record.id));
  EXPECT_EQ(ok(secret_public_key(secret.secret)).openssh, *record.public_key);

  CredentialRecord rsa = ok(generate_key(*store_, GenerateKeyInput{"r\tx", KeyType::Rsa, "ops@example"}, recorder()));
  EXPECT_EQ(rsa.key_bits, 4096u);
  EXPECT_EQ(rsa.key_type, "ssh-rsa");
  EXPECT_TRUE(rsa.public_key->ends_with(" ops@example"));
  EXPECT_EQ(logged_.back().summary, "Generated RSA 4096 key r\tx");

  EXPECT_EQ(outcome(generate_key(*store_, GenerateKeyInput{" \t", KeyType::Ed25519, std::nullopt}, recorder())),
            "InvalidInput: enter a name for the key");
  EXPECT_EQ(ok(list_credentials(*store_)).size(), 2u);
}

TEST_F(KeyOperations, TheDefaultCommentMarksEveryBlank) {
  CredentialRecord record = ok(generate_key(*store_,
                                            GenerateKeyInput{"a  b\x01"
                                                             "c",
                                                             KeyType::Ed25519, std::nullopt},
                                            recorder()));
  EXPECT_TRUE(record.public_key->ends_with(" qor-a--bc")) << *record.public_key;
}

TEST_F(KeyOperations, PublicKeysOfStoredCredentials) {
  CredentialRecord agent = ok(create_credential(*store_, "agent", StoredSecret{StoredAgent{}}, {}));
  CredentialRecord pw = password("pw", "x");
  EXPECT_EQ(outcome(get_public_key(*store_, agent.id)),
            "InvalidInput: keys held by an SSH agent cannot be installed from here");
  EXPECT_EQ(outcome(get_public_key(*store_, pw.id)), "InvalidInput: a password has no public key");
  EXPECT_EQ(outcome(get_public_key(*store_, Uuid::v4())).substr(0, 21), "NotFound: credential ");

  KeyTools tools;
  ToolKey key = tools.ssh_keygen("stored", "-t ecdsa -b 256");
  CredentialRecord bare = ok(create_credential(
      *store_, "bare", StoredSecret{StoredPrivateKey{SecretBuffer(key.text), std::nullopt, std::nullopt}}, {}));
  EXPECT_EQ(bare.public_key, std::nullopt);
  EXPECT_EQ(ok(get_public_key(*store_, bare.id)), key.public_line + " tool-comment");
  CredentialRecord filled = ok(get_credential(*store_, bare.id));
  EXPECT_EQ(filled.public_key, key.public_line + " tool-comment");
  EXPECT_EQ(filled.key_type, "ecdsa-sha2-nistp256");
  EXPECT_EQ(filled.key_bits, 256u);
  // A record that has a public key keeps it.
  ok(set_credential_public_key(*store_, bare.id, "kept", "kept", 1));
  EXPECT_EQ(ok(get_public_key(*store_, bare.id)), key.public_line + " tool-comment");
  EXPECT_EQ(ok(get_credential(*store_, bare.id)).public_key, "kept");
}

TEST_F(KeyOperations, KeyFilesAndTheirPublicFiles) {
  KeyTools tools;
  ToolKey key = tools.ssh_keygen("file", "-t ed25519", "pass phrase");
  const std::string path = key.path.string();
  StoredSecret without_passphrase{StoredKeyFile{SecretBuffer(path), std::nullopt, std::nullopt}};
  // The encrypted OpenSSH file describes itself; so does its .pub file once
  // the key file is gone.
  EXPECT_EQ(ok(secret_public_key(without_passphrase)).openssh, key.public_line);
  std::filesystem::rename(key.path, path + ".moved");
  EXPECT_EQ(ok(secret_public_key(without_passphrase)).openssh, key.public_line + " tool-comment");
  ASSERT_TRUE(test::write_file(path + ".pub", "ssh-ed25519 garbage").has_value());
  EXPECT_EQ(outcome(secret_public_key(without_passphrase)),
            "InvalidInput: " + path + ".pub: the key data is not valid base64");
  std::filesystem::remove(path + ".pub");
  EXPECT_EQ(outcome(secret_public_key(without_passphrase)),
            "InvalidInput: the public key of " + path + " could not be read");
}

TEST_F(KeyOperations, OnlyKeysThatNeedNoQuestionLoad) {
  KeyTools tools;
  ToolKey key = tools.ssh_keygen("load", "-t ed25519", "pass phrase");
  auto store_key = [&](const std::string& label, std::optional<std::string> passphrase) {
    StoredPrivateKey stored{SecretBuffer(key.text), std::nullopt, std::nullopt};
    if (passphrase) stored.passphrase = SecretBuffer(*passphrase);
    return ok(create_credential(*store_, label, StoredSecret{std::move(stored)}, {}));
  };
  CredentialRecord usable = store_key("usable", "pass phrase");
  KeyCredential loaded = ok(load_credential_key(*store_, usable.id));
  EXPECT_EQ(loaded.label, "usable");
  EXPECT_EQ(loaded.id, usable.id);
  EXPECT_EQ(loaded.info.openssh, key.public_line);
  EXPECT_EQ(ok(get_credential(*store_, usable.id)).public_key, key.public_line);  // kept current

  CredentialRecord asks = store_key("asks", std::nullopt);
  EXPECT_EQ(outcome(load_credential_key(*store_, asks.id)),
            "InvalidInput: \"asks\" has a passphrase that is not stored, so the app cannot log in with it on its own");
  CredentialRecord wrong = store_key("wrong", "not it");
  EXPECT_EQ(outcome(load_credential_key(*store_, wrong.id)),
            "InvalidInput: \"wrong\" has a passphrase that is not stored, so the app cannot log in with it on its own");

  // A key file whose key is gone but whose .pub file remains.
  ToolKey plain = tools.ssh_keygen("gone", "-t ed25519");
  std::filesystem::remove(plain.path);
  CredentialRecord file = ok(create_credential(
      *store_, "file", StoredSecret{StoredKeyFile{SecretBuffer(plain.path.string()), std::nullopt, std::nullopt}}, {}));
  EXPECT_EQ(ok(get_public_key(*store_, file.id)), plain.public_line + " tool-comment");
  // A missing file is not a passphrase question: the message says the file
  // cannot be read.
  EXPECT_EQ(outcome(load_credential_key(*store_, file.id)),
            "InvalidInput: cannot read " + plain.path.string() + ": No such file or directory (os error 2)");
}

TEST_F(KeyOperations, ExportRefusals) {
  KeyTools tools;
  ToolKey encrypted = tools.ssh_keygen("enc", "-t ed25519", "pass phrase");
  const CredentialRecord vault_key =
      ok(generate_key(*store_, GenerateKeyInput{"vault", KeyType::Ed25519, std::nullopt}, recorder()));
  const CredentialRecord no_passphrase = ok(create_credential(
      *store_, "no passphrase",
      StoredSecret{StoredPrivateKey{SecretBuffer(encrypted.text), std::nullopt, std::nullopt}}, {}));
  const CredentialRecord key_file = ok(create_credential(
      *store_, "file", StoredSecret{StoredKeyFile{SecretBuffer(encrypted.path.string()), std::nullopt, std::nullopt}},
      {}));
  const CredentialRecord agent = ok(create_credential(*store_, "agent", StoredSecret{StoredAgent{}}, {}));
  const CredentialRecord pw = password("pw", "x");
  const std::string target = (tools.dir() / "out" / "id").string();
  const std::string only_vault = "InvalidInput: only keys stored in the vault can be exported";
  struct Case {
    const char* name;
    Uuid id;
    std::string path;
    std::string passphrase;
    std::string expected;
  };
  const Case cases[] = {
      {"seven characters", vault_key.id, target, "1234567",
       "InvalidInput: the passphrase must be at least 8 characters"},
      // The short passphrase is reported before the missing path.
      {"short and no path", vault_key.id, "", "short", "InvalidInput: the passphrase must be at least 8 characters"},
      {"empty path", vault_key.id, "  ", "long enough", "InvalidInput: choose where to save the key"},
      {"relative path", vault_key.id, "id_export", "long enough", "InvalidInput: choose where to save the key"},
      {"key file", key_file.id, target, "long enough", only_vault},
      {"agent", agent.id, target, "long enough", only_vault},
      {"password", pw.id, target, "long enough", only_vault},
      {"passphrase not stored", no_passphrase.id, target, "long enough", "InvalidInput: the key could not be read: "},
      {"folder missing", vault_key.id, target, "long enough",
       "InvalidInput: cannot write " + target + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(export_key(*store_, c.id, c.path, SecretBuffer(c.passphrase), recorder()));
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name;
  }
  EXPECT_EQ(outcome(export_key(*store_, Uuid::v4(), target, SecretBuffer("long enough"), recorder())).substr(0, 21),
            "NotFound: credential ");
  EXPECT_FALSE(std::filesystem::exists(tools.dir() / "out"));
  EXPECT_EQ(logged_.back().kind, ActivityKind::KeyGenerated);  // no export was recorded
}

TEST_F(KeyOperations, ExportWritesBothFilesWhole) {
  KeyTools tools;
  const CredentialRecord key =
      ok(generate_key(*store_, GenerateKeyInput{"exported", KeyType::Ed25519, std::nullopt}, recorder()));
  const std::filesystem::path path = tools.dir() / "id_exported";
  // Existing files are replaced, whatever they held and however long.
  ASSERT_TRUE(test::write_file(path, std::string(5000, 'x')).has_value());
  ASSERT_TRUE(test::write_file(path.string() + ".pub", "old\nlines\n").has_value());
  // Eight characters of more than one byte each.
  const std::string passphrase = "\u00e4\u00f6\u00fc\u00df\u00e9\u00e8\u00ea\u00eb";
  ok(export_key(*store_, key.id, "  " + path.string() + " ", SecretBuffer(passphrase), recorder()));

  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((path.string() + ".pub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  const std::string pub = test::read_file(path.string() + ".pub").value();
  EXPECT_EQ(pub, *key.public_key + "\n");

  // The new file is encrypted as ssh-keygen encrypts keys, and opens with
  // the export passphrase only.
  const std::string text = test::read_file(path).value();
  const std::string_view armour = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  ASSERT_TRUE(text.starts_with(armour));
  const std::string_view base64 = std::string_view(text).substr(armour.size(), text.find("-----END") - armour.size());
  const SecretBuffer body = base64_decode_wrapped(base64).value();
  const std::string_view header("openssh-key-v1\0\0\0\0\x0a" "aes256-ctr\0\0\0\x06" "bcrypt", 39);
  EXPECT_TRUE(body.view().starts_with(header));
  EXPECT_EQ(outcome(key_summary(text, std::nullopt)), "InvalidInput: the key is encrypted: enter its passphrase");
  EXPECT_EQ(ok(key_summary(text, passphrase)), *key.key_summary);
  EXPECT_EQ(type_and_blob(ok(read_key_text(text, std::nullopt)).openssh), type_and_blob(*key.public_key));

  EXPECT_EQ(logged_.back().kind, ActivityKind::KeyExported);
  EXPECT_EQ(logged_.back().summary, "Exported key exported to " + path.string());
  EXPECT_EQ(logged_.back().detail, R"({"credentialId":")" + key.id.to_string() + R"("})");
}

TEST(KeyFiles, HomeExpansionAndBoundedReads) {
  auto dir = test::TempDir::create("qor-home");
  ASSERT_TRUE(dir.has_value());
  const char* saved = std::getenv("HOME");
  const std::string old_home = saved != nullptr ? saved : "";
  ::setenv("HOME", dir->path().c_str(), 1);
  EXPECT_EQ(expand_home("~"), dir->path());
  EXPECT_EQ(expand_home("~/.ssh/id"), dir->path() / ".ssh/id");
  EXPECT_EQ(expand_home("~\\keys"), dir->path() / "keys");
  EXPECT_EQ(expand_home("~root/x"), std::filesystem::path("~root/x"));
  EXPECT_EQ(expand_home("a/~/b"), std::filesystem::path("a/~/b"));
  ::setenv("HOME", old_home.c_str(), 1);

  ASSERT_TRUE(test::write_file(dir->path() / "big", std::string(kMaxKeyTextBytes * 3, 'k')).has_value());
  auto big = read_key_file(dir->path() / "big");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), kMaxKeyTextBytes + 1);  // enough to be refused as too large
  EXPECT_EQ(read_key_file(dir->path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_key_file(dir->path()).error(), "Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo((dir->path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_key_file(dir->path() / "fifo").error(), "not a regular file");
}

}  // namespace
}  // namespace qor::keys_test
