// Private keys from the tools users make them with, in every format and
// type the program reads, with and without a passphrase; and the texts it
// must refuse, each with a clear reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "key_tools.hpp"
#include "qor/base/thread_role.hpp"
#include "qor/key_formats/private_key.hpp"

namespace qor::keys_test {
namespace {

constexpr const char* kPass = "correct horse ☃ battery";

// This ssh-keygen cannot read Ed25519 keys in PKCS#8, so their public line
// is built from the raw public key that openssl prints: the blob is the
// type name and the 32 key bytes, each with its length.
constexpr const char* kEd25519Line =
    "printf 'ssh-ed25519 '; "
    "{ printf '\\000\\000\\000\\013ssh-ed25519\\000\\000\\000\\040'; "
    "openssl pkey -in \"$K\" -passin \"pass:$PASS\" -pubout -outform DER | tail -c 32; } | base64 -w0";

struct Made {
  const char* what;
  const char* comment;  // the comment the decoded key carries
  std::function<ToolKey(KeyTools&)> make;
};

// Every format and type, made once for the whole suite.
std::vector<Made> made_keys() {
  return {
      {"OpenSSH ed25519", "tool-comment", [](KeyTools& t) { return t.ssh_keygen("ed25519", "-t ed25519"); }},
      {"OpenSSH ed25519, passphrase", "", [](KeyTools& t) { return t.ssh_keygen("ed25519p", "-t ed25519", kPass); }},
      {"OpenSSH rsa 2048", "tool-comment", [](KeyTools& t) { return t.ssh_keygen("rsa", "-t rsa -b 2048"); }},
      {"OpenSSH rsa 3072, passphrase", "", [](KeyTools& t) { return t.ssh_keygen("rsap", "-t rsa -b 3072", kPass); }},
      {"OpenSSH ecdsa p256", "tool-comment", [](KeyTools& t) { return t.ssh_keygen("ec256", "-t ecdsa -b 256"); }},
      {"OpenSSH ecdsa p384, passphrase", "",
       [](KeyTools& t) { return t.ssh_keygen("ec384p", "-t ecdsa -b 384", kPass); }},
      {"OpenSSH ecdsa p521", "tool-comment", [](KeyTools& t) { return t.ssh_keygen("ec521", "-t ecdsa -b 521"); }},
      // The ciphers that seal the private part with an authentication tag.
      {"OpenSSH ed25519, chacha20-poly1305", "",
       [](KeyTools& t) { return t.ssh_keygen("ed-chacha", "-t ed25519 -Z chacha20-poly1305@openssh.com", kPass); }},
      {"OpenSSH ed25519, aes256-gcm", "",
       [](KeyTools& t) { return t.ssh_keygen("ed-gcm256", "-t ed25519 -Z aes256-gcm@openssh.com", kPass); }},
      {"OpenSSH ed25519, aes128-gcm", "",
       [](KeyTools& t) { return t.ssh_keygen("ed-gcm128", "-t ed25519 -Z aes128-gcm@openssh.com", kPass); }},
      {"OpenSSH ecdsa p384, chacha20-poly1305", "",
       [](KeyTools& t) {
         return t.ssh_keygen("ec-chacha", "-t ecdsa -b 384 -Z chacha20-poly1305@openssh.com", kPass);
       }},
      {"OpenSSH ecdsa p384, aes256-gcm", "",
       [](KeyTools& t) { return t.ssh_keygen("ec-gcm256", "-t ecdsa -b 384 -Z aes256-gcm@openssh.com", kPass); }},
      {"OpenSSH ecdsa p384, aes128-gcm", "",
       [](KeyTools& t) { return t.ssh_keygen("ec-gcm128", "-t ecdsa -b 384 -Z aes128-gcm@openssh.com", kPass); }},
      {"OpenSSH rsa 2048, chacha20-poly1305", "",
       [](KeyTools& t) {
         return t.ssh_keygen("rsa-chacha", "-t rsa -b 2048 -Z chacha20-poly1305@openssh.com", kPass);
       }},
      {"OpenSSH rsa 2048, aes256-gcm", "",
       [](KeyTools& t) { return t.ssh_keygen("rsa-gcm256", "-t rsa -b 2048 -Z aes256-gcm@openssh.com", kPass); }},
      {"OpenSSH rsa 2048, aes128-gcm", "",
       [](KeyTools& t) { return t.ssh_keygen("rsa-gcm128", "-t rsa -b 2048 -Z aes128-gcm@openssh.com", kPass); }},
      {"PKCS#1 rsa", "", [](KeyTools& t) { return t.ssh_keygen("pkcs1", "-t rsa -b 2048 -m PEM"); }},
      {"PKCS#1 rsa, legacy PEM encryption", "",
       [](KeyTools& t) { return t.ssh_keygen("pkcs1p", "-t rsa -b 2048 -m PEM", kPass); }},
      {"SEC1 ecdsa p256", "", [](KeyTools& t) { return t.ssh_keygen("sec1", "-t ecdsa -b 256 -m PEM"); }},
      {"SEC1 ecdsa p384, legacy PEM encryption", "",
       [](KeyTools& t) { return t.ssh_keygen("sec1p", "-t ecdsa -b 384 -m PEM", kPass); }},
      {"PKCS#8 rsa", "", [](KeyTools& t) { return t.ssh_keygen("pkcs8", "-t rsa -b 2048 -m PKCS8"); }},
      {"PKCS#8 rsa, encrypted", "",
       [](KeyTools& t) { return t.ssh_keygen("pkcs8p", "-t rsa -b 2048 -m PKCS8", kPass); }},
      {"openssl PKCS#8 ed25519", "",
       [](KeyTools& t) { return t.make("ossl-ed", "openssl genpkey -algorithm ed25519 -out \"$K\"", kEd25519Line); }},
      {"openssl PKCS#8 ed25519, encrypted", "",
       [](KeyTools& t) {
         return t.make("ossl-edp", "openssl genpkey -algorithm ed25519 -aes-256-cbc -pass \"pass:$PASS\" -out \"$K\"",
                       kEd25519Line, kPass);
       }},
      {"openssl PKCS#8 ecdsa p521, encrypted", "",
       [](KeyTools& t) {
         return t.openssl("ossl-ecp",
                          "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -aes-128-cbc "
                          "-pass \"pass:$PASS\" -out \"$K\"",
                          kPass);
       }},
      {"openssl PKCS#1 rsa", "",
       [](KeyTools& t) {
         return t.openssl("ossl-rsa",
                          "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 | "
                          "openssl pkey -traditional -out \"$K\"");
       }},
      {"openssl SEC1 ecdsa p521", "",
       [](KeyTools& t) {
         return t.openssl("ossl-sec1", "openssl ecparam -name secp521r1 -genkey -noout -out \"$K\"");
       }},
      {"openssl SEC1 ecdsa p256, AES-256 PEM encryption", "",
       [](KeyTools& t) {
         return t.openssl("ossl-sec1p",
                          "openssl ecparam -name prime256v1 -genkey -noout | "
                          "openssl ec -aes256 -passout \"pass:$PASS\" -out \"$K\"",
                          kPass);
       }},
      // The key among other blocks and text, as openssl writes them.
      {"openssl ecparam -genkey p256, parameters first", "",
       [](KeyTools& t) { return t.openssl("ecparam256", "openssl ecparam -name prime256v1 -genkey -out \"$K\""); }},
      {"openssl ecparam -genkey p384, parameters first", "",
       [](KeyTools& t) { return t.openssl("ecparam384", "openssl ecparam -name secp384r1 -genkey -out \"$K\""); }},
      {"openssl ecparam -genkey p256, CR LF line ends", "",
       [](KeyTools& t) {
         return t.openssl("ecparam-crlf", "openssl ecparam -name prime256v1 -genkey | sed 's/$/\\r/' > \"$K\"");
       }},
      {"openssl genpkey rsa, CR LF line ends", "",
       [](KeyTools& t) {
         return t.openssl("genpkey-crlf",
                          "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 | sed 's/$/\\r/' > \"$K\"");
       }},
      {"openssl pkcs12 -nodes ecdsa p256, bag attributes and certificate", "",
       [](KeyTools& t) {
         return t.openssl("pkcs12",
                          "D=$(dirname \"$K\"); "
                          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=qor-test "
                          "-days 1 -keyout \"$D/in.key\" -out \"$D/in.crt\" 2>/dev/null; "
                          "openssl pkcs12 -export -inkey \"$D/in.key\" -in \"$D/in.crt\" -passout pass:x -out "
                          "\"$D/in.p12\"; "
                          "openssl pkcs12 -in \"$D/in.p12\" -passin pass:x -nodes -out \"$K\"");
       }},
      {"openssl genpkey ed25519 after a certificate", "",
       [](KeyTools& t) {
         return t.make("cert-then-key",
                       "D=$(dirname \"$K\"); openssl genpkey -algorithm ed25519 -out \"$D/in.key\"; "
                       "openssl req -x509 -key \"$D/in.key\" -subj /CN=qor-test -days 1 -out \"$K\"; "
                       "cat \"$D/in.key\" >> \"$K\"",
                       kEd25519Line);
       }},
      {"PuTTY v3 ed25519", "tool-comment", [](KeyTools& t) { return t.puttygen("ppk3-ed", "-t ed25519"); }},
      {"PuTTY v3 ed25519, Argon2id", "tool-comment",
       [](KeyTools& t) { return t.puttygen("ppk3-edp", "-t ed25519", kPass); }},
      {"PuTTY v3 rsa, Argon2i", "tool-comment",
       [](KeyTools& t) {
         return t.puttygen("ppk3-rsap", "-t rsa -b 2048 --ppk-param kdf=argon2i,memory=4096,passes=3", kPass);
       }},
      {"PuTTY v3 ecdsa p384, Argon2d with two lanes", "tool-comment",
       [](KeyTools& t) {
         return t.puttygen("ppk3-ecp", "-t ecdsa -b 384 --ppk-param kdf=argon2d,memory=2048,passes=2,parallelism=2",
                           kPass);
       }},
      {"PuTTY v2 rsa", "tool-comment",
       [](KeyTools& t) { return t.puttygen("ppk2-rsa", "-t rsa -b 2048 --ppk-param version=2"); }},
      {"PuTTY v2 ed25519, passphrase", "tool-comment",
       [](KeyTools& t) { return t.puttygen("ppk2-edp", "-t ed25519 --ppk-param version=2", kPass); }},
      {"PuTTY v2 ecdsa p521, passphrase", "tool-comment",
       [](KeyTools& t) { return t.puttygen("ppk2-ecp", "-t ecdsa -b 521 --ppk-param version=2", kPass); }},
  };
}

class ToolKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools_ = std::make_unique<KeyTools>();
    keys_ = std::make_unique<std::vector<std::pair<Made, ToolKey>>>();
    for (Made& made : made_keys()) {
      ToolKey key = made.make(*tools_);
      keys_->emplace_back(std::move(made), std::move(key));
    }
  }
  static void TearDownTestSuite() {
    keys_.reset();
    tools_.reset();
  }

  static std::optional<std::string_view> pass_of(const ToolKey& key) {
    if (key.passphrase.empty()) return std::nullopt;
    return key.passphrase;
  }

  static inline std::unique_ptr<KeyTools> tools_;
  static inline std::unique_ptr<std::vector<std::pair<Made, ToolKey>>> keys_;
};

TEST_F(ToolKeys, DecodeToThePublicKeyTheToolReports) {
  for (const auto& [made, key] : *keys_) {
    SCOPED_TRACE(made.what);
    ASSERT_FALSE(key.text.empty());
    auto decoded = decode_private_key(key.text, pass_of(key));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    const PublicKey& pub = decoded->public_key();
    EXPECT_EQ(pub.algorithm + " " + public_key_info(pub).blob, key.public_line);
    EXPECT_EQ(pub.comment, made.comment);
    EXPECT_NE(decoded->native(), nullptr);
  }
}

TEST_F(ToolKeys, EncryptedWithoutPassphraseSaysSo) {
  for (const auto& [made, key] : *keys_) {
    if (key.passphrase.empty()) continue;
    SCOPED_TRACE(made.what);
    auto decoded = decode_private_key(key.text, std::nullopt);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (KeyError{KeyError::Kind::Encrypted, "The key is encrypted"}));
    EXPECT_TRUE(is_encrypted_key_error(decoded.error()));
  }
}

TEST_F(ToolKeys, WrongPassphraseIsNotTakenForAMissingOne) {
  for (const auto& [made, key] : *keys_) {
    if (key.passphrase.empty()) continue;
    SCOPED_TRACE(made.what);
    auto decoded = decode_private_key(key.text, std::string_view("not the passphrase"));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, KeyError::Kind::WrongPassphrase);
    EXPECT_EQ(decoded.error().message, "the passphrase is wrong, or the key is damaged");
    EXPECT_FALSE(is_encrypted_key_error(decoded.error()));
  }
}

TEST_F(ToolKeys, PlainKeysIgnoreAPassphrase) {
  for (const auto& [made, key] : *keys_) {
    if (!key.passphrase.empty()) continue;
    SCOPED_TRACE(made.what);
    auto decoded = decode_private_key(key.text, std::string_view("unused"));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->public_key().algorithm + " " + public_key_info(decoded->public_key()).blob, key.public_line);
  }
}

// Changes the base64 character `index` of the key's body (line breaks not
// counted), which starts on the line after `header`.
std::string change_body_char(std::string text, std::size_t header, std::size_t index) {
  std::size_t at = text.find('\n', header) + 1;
  for (std::size_t seen = 0;; ++at) {
    if (text[at] == '\n') continue;
    if (seen++ == index) break;
  }
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

#ifndef NDEBUG
// The passphrase derivations take tenths of a second: in a Debug build one
// started on a runtime thread stops the program where it started.
TEST_F(ToolKeys, PassphraseDerivationsStopARuntimeThreadInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"OpenSSH ed25519, passphrase", "a key's bcrypt passphrase derivation on a runtime thread"},
      {"PuTTY v3 ed25519, Argon2id", "a PuTTY key's Argon2 passphrase derivation on a runtime thread"},
  };
  for (const auto& [what, message] : cases) {
    const auto found = std::find_if(keys_->begin(), keys_->end(), [&](const auto& k) { return k.first.what == what; });
    ASSERT_NE(found, keys_->end()) << what;
    const ToolKey& key = found->second;
    EXPECT_TRUE(decode_private_key(key.text, pass_of(key))) << what << ": off the runtime it decodes";
    EXPECT_DEATH(
        {
          mark_runtime_thread();
          (void)decode_private_key(key.text, pass_of(key));
        },
        std::string(message))
        << what;
  }
}
#endif

TEST_F(ToolKeys, DamagedTextsAreRefusedAsDamaged) {
  const ToolKey* ed25519 = nullptr;
  const ToolKey* openssh = nullptr;
  const ToolKey* pkcs1 = nullptr;
  const ToolKey* ppk = nullptr;
  for (const auto& [made, key] : *keys_) {
    if (std::string_view(made.what) == "OpenSSH rsa 2048") openssh = &key;
    if (std::string_view(made.what) == "OpenSSH ed25519") ed25519 = &key;
    if (std::string_view(made.what) == "PKCS#1 rsa") pkcs1 = &key;
    if (std::string_view(made.what) == "PuTTY v2 rsa") ppk = &key;
  }
  ASSERT_TRUE(ed25519 && openssh && pkcs1 && ppk);
  std::string ppk_private = ppk->text;
  const std::size_t private_lines = ppk_private.find("Private-Lines:");
  ppk_private = change_body_char(ppk_private, private_lines, 100);
  // One hex digit of the MAC changed: a fixed replacement would leave the MAC
  // as it was whenever the freshly made key's MAC began with it.
  std::string ppk_bad_mac = ppk->text;
  char& mac_digit = ppk_bad_mac[ppk_bad_mac.find("Private-MAC: ") + 13];
  mac_digit = mac_digit == '0' ? '1' : '0';

  constexpr const char* kNotBase64 = "the key is damaged: its text is not the base64 of an OpenSSH key";
  constexpr const char* kMismatch = "the key is damaged: its private part does not match its public key";
  constexpr const char* kBadMac = "the PuTTY key file is damaged: its MAC does not match";
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case damaged[] = {
      {"OpenSSH key cut in half",
       openssh->text.substr(0, openssh->text.size() / 2) + "\n-----END OPENSSH PRIVATE KEY-----\n", kNotBase64},
      {"OpenSSH key without its end line", openssh->text.substr(0, openssh->text.find("-----END")), kNotBase64},
      {"OpenSSH key with a character that is not base64",
       [&] {
         std::string t = openssh->text;
         t[t.find('\n') + 10] = '*';
         return t;
       }(),
       kNotBase64},
      // Base64 character 200 lies in the modulus of the stated public key,
      // 800 in the private exponent.
      {"OpenSSH key whose public part was changed", change_body_char(openssh->text, 0, 200), kMismatch},
      {"OpenSSH key whose private part was changed", change_body_char(openssh->text, 0, 800), kMismatch},
      // Character 228 lies in the Ed25519 seed, which the key's own copy of
      // the public key does not give away.
      {"OpenSSH ed25519 key whose seed was changed", change_body_char(ed25519->text, 0, 228), kMismatch},
      {"PKCS#1 key with a changed private byte", change_body_char(pkcs1->text, 0, 800), kMismatch},
      {"PuTTY key with a changed private line", ppk_private, kBadMac},
      {"PuTTY key with a wrong MAC", ppk_bad_mac, kBadMac},
      {"PuTTY key without its MAC", ppk->text.substr(0, ppk->text.find("Private-MAC:")),
       "the PuTTY key file is damaged: it has no MAC"},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.what);
    auto decoded = decode_private_key(c.text, std::nullopt);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (KeyError{KeyError::Kind::Damaged, c.message}));
  }
}

// A key sealed with an AEAD cipher is checked against its tag before it is
// used: a changed byte of the tag or of the sealed part reads like a wrong
// passphrase (which is what the tag tells), never as a key.
TEST_F(ToolKeys, SealedKeysAreCheckedAgainstTheirTag) {
  int sealed = 0;
  for (const auto& [made, key] : *keys_) {
    const std::string_view what = made.what;
    if (what.find("poly1305") == std::string_view::npos && what.find("-gcm") == std::string_view::npos) continue;
    SCOPED_TRACE(made.what);
    ++sealed;
    std::size_t body = 0;  // base64 characters of the body, without padding
    for (std::size_t at = key.text.find('\n') + 1; key.text.compare(at, 5, "-----") != 0; ++at) {
      body += key.text[at] != '\n' && key.text[at] != '=';
    }
    // The tag is the file's last 16 bytes, about 21 base64 characters; 40
    // characters before the end lie in the sealed private part.
    const std::pair<const char*, std::size_t> changes[] = {{"tag", body - 8}, {"sealed part", body - 40}};
    for (const auto& [where, index] : changes) {
      SCOPED_TRACE(where);
      auto decoded = decode_private_key(change_body_char(key.text, 0, index), pass_of(key));
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), (KeyError{KeyError::Kind::WrongPassphrase, "the passphrase is wrong, or the key is damaged"}));
    }
  }
  EXPECT_EQ(sealed, 9);
}

TEST(KeyDecode, KeyTypesThatCannotBeUsedAreNamed) {
  KeyTools tools;
  const std::pair<ToolKey, std::string> keys[] = {
      {tools.ssh_keygen("dsa", "-t dsa"), "ssh-dss keys are not supported"},
      {tools.make("ed448", "openssl genpkey -algorithm ed448 -out \"$K\"", "true"), "ED448 keys are not supported"},
      {tools.make("x25519", "openssl genpkey -algorithm x25519 -out \"$K\"", "true"), "X25519 keys are not supported"},
      {tools.make("brainpool", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1 -out \"$K\"",
                  "true"),
       "EC keys on the curve brainpoolP256r1 are not supported"},
      {tools.make("ppk-ed448", "puttygen -t ed448 --new-passphrase /dev/null -o \"$K\"", "true"),
       "ssh-ed448 keys are not supported"},
      {tools.make("ppk-dsa", "puttygen -t dsa -b 1024 --new-passphrase /dev/null -o \"$K\"", "true"),
       "ssh-dss keys are not supported"},
  };
  for (const auto& [key, message] : keys) {
    SCOPED_TRACE(key.path.string());
    auto decoded = decode_private_key(key.text, std::nullopt);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (KeyError{KeyError::Kind::Unsupported, message}));
  }
}

TEST(KeyDecode, TextsThatAreNoPrivateKey) {
  const std::pair<std::string, KeyError> cases[] = {
      {"", {KeyError::Kind::NotPrivateKey, "the text is not a private key in a known format"}},
      {"hello world", {KeyError::Kind::NotPrivateKey, "the text is not a private key in a known format"}},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHWoTh+zlAx+8irUSrG/FdvmO6kVLtuxbRn1b7HEH4dw me@host",
       {KeyError::Kind::NotPrivateKey, "this is a public key; the private key is needed"}},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       {KeyError::Kind::NotPrivateKey, "the text holds no private key"}},
      {"-----BEGIN DSA PRIVATE KEY-----\nMIIB\n-----END DSA PRIVATE KEY-----\n",
       {KeyError::Kind::Unsupported, "DSA keys are not supported"}},
      {"PuTTY-User-Key-File-1: ssh-rsa\n",
       {KeyError::Kind::Unsupported, "this PuTTY key file version is not supported"}},
      {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n",
       {KeyError::Kind::Unsupported, "SSH.COM key files are not supported; convert the key with puttygen first"}},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto decoded = decode_private_key(text, std::nullopt);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), error);
  }
}

TEST(KeyDecode, HugeTextsAreRefusedBeforeReading) {
  const std::string huge = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(kMaxKeyTextBytes, 'A') +
                           "\n-----END OPENSSH PRIVATE KEY-----\n";
  auto decoded = decode_private_key(huge, std::nullopt);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, KeyError::Kind::TooLarge);
  EXPECT_EQ(decoded.error().message,
            "the key text is too large: " + std::to_string(huge.size()) + " bytes, a key is at most 65536 bytes");
}

TEST(KeyDecode, WorkFactorsAreBounded) {
  KeyTools tools;
  // A PuTTY file that asks for far more Argon2 memory than any real one.
  ToolKey ppk = tools.puttygen("argon", "-t ed25519 --ppk-param memory=1024,passes=1", kPass);
  std::string greedy = ppk.text;
  greedy.replace(greedy.find("Argon2-Memory: 1024"), 19, "Argon2-Memory: 4194304");
  auto decoded = decode_private_key(greedy, std::string_view(kPass));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            (KeyError{KeyError::Kind::Unsupported, "the key asks for more passphrase hashing work than is accepted"}));

  // An OpenSSH key whose bcrypt rounds (bytes 63 to 66 of the file, 16 as
  // written) read 0x710 after the change of one base64 group.
  ToolKey slow = tools.ssh_keygen("rounds", "-t ed25519", kPass);
  const std::size_t body = slow.text.find('\n') + 1;
  std::string joined;
  for (std::size_t at = body; at < slow.text.size() && slow.text[at] != '-'; ++at) {
    if (slow.text[at] != '\n') joined += slow.text[at];
  }
  ASSERT_EQ(joined.substr(84, 4), "AAAA");
  joined.replace(84, 4, "AAAH");
  decoded =
      decode_private_key("-----BEGIN OPENSSH PRIVATE KEY-----\n" + joined + "\n-----END OPENSSH PRIVATE KEY-----\n",
                         std::string_view(kPass));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            (KeyError{KeyError::Kind::Unsupported,
                      "the key asks for 1808 rounds of passphrase hashing; at most 1024 are accepted"}));
}

TEST(KeyDecode, EncryptedRuleAlsoKnowsOtherLibrariesWording) {
  EXPECT_TRUE(is_encrypted_key_error({KeyError::Kind::Damaged, "Private Key Is Encrypted, give a passphrase"}));
  EXPECT_FALSE(is_encrypted_key_error({KeyError::Kind::Damaged, "the key is damaged"}));
}

}  // namespace
}  // namespace qor::keys_test
