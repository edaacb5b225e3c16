#include <filesystem>

#include "login_fixture.hpp"
#include "support/dropbear_host.hpp"
#include "support/process.hpp"
#include "support/sshd_config.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

// Signs the key's public half with the CA key for the login user; the
// certificate lands beside the private key as "<key>-cert.pub".
std::string certify(const KeyPair& ca, const KeyPair& key) {
  auto signed_key = run_command({"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "login-test", "-n",
                                 current_user_name(), key.public_path.string()});
  EXPECT_EQ(signed_key.exit_code, 0) << signed_key.err;
  auto text = read_file(key.private_path.string() + "-cert.pub");
  return text ? *text : std::string();
}

KeyPair new_key(KeyOptions options = {}) {
  auto made = make_key(options);
  if (!made) throw std::runtime_error(made.error());
  return *made;
}

class KeyLoginTest : public LoginTest {
 protected:
  void start_host(SshdOptions options) {
    auto started = SshdHost::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    host_.emplace(std::move(*started));
    env.trust(host_->endpoint());
  }
  ConnectSpec spec(std::optional<Uuid> credential_id) {
    ConnectSpec made = spec_for(host_->endpoint(), "web01");
    made.credential_id = credential_id;
    return made;
  }
  std::optional<SshdHost> host_;
};

TEST_F(KeyLoginTest, StoredAndFileKeysLogIn) {
  const KeyPair rsa = new_key({.type = "rsa"});
  const KeyPair pem = new_key({.type = "ecdsa", .format = "PEM"});
  const std::string pass = "sealed horse";
  const KeyPair chacha = new_key({.passphrase = pass, .cipher = "chacha20-poly1305@openssh.com"});
  const KeyPair gcm = new_key({.type = "rsa", .passphrase = pass, .cipher = "aes256-gcm@openssh.com"});
  // The file openssl ecparam -genkey writes: EC parameters, then the key.
  const auto ecparam = dir_->path() / "ecparam.pem";
  auto made = run_command({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-out", ecparam.string()});
  ASSERT_TRUE(made.ok()) << made.describe();
  std::filesystem::permissions(ecparam, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto ecparam_line = run_command({"ssh-keygen", "-y", "-f", ecparam.string()});
  ASSERT_TRUE(ecparam_line.ok()) << ecparam_line.describe();
  start_host({.authorized_keys = {user_key().public_text, rsa.public_text, pem.public_text, chacha.public_text,
                                  gcm.public_text, ecparam_line.out}});
  struct Case {
    const char* name;
    StoredSecret secret;
  };
  Case cases[] = {
      {"ed25519 text", key_secret(user_key().private_text)},
      {"rsa text", key_secret(rsa.private_text)},
      {"pem ecdsa file", key_file_secret(pem.private_path.string())},
      {"chacha20-poly1305 ed25519 text", key_secret(chacha.private_text, pass)},
      {"aes256-gcm rsa file", key_file_secret(gcm.private_path.string(), pass)},
      {"openssl ecparam file", key_file_secret(ecparam.string())},
  };
  for (auto& c : cases) {
    auto result = connect_now(spec(credential(std::move(c.secret), c.name)));
    EXPECT_TRUE(result) << c.name << ": " << error_text(result) << host_->log();
  }
}

// A refused key leads to keyboard-interactive, which this server does not
// offer, and the failure names the credential.
TEST_F(KeyLoginTest, RefusedKeyNamesTheCredential) {
  const KeyPair stranger = new_key();
  start_host({.authorized_keys = {user_key().public_text}});
  auto result = connect_now(spec(credential(key_secret(stranger.private_text), "stranger")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::AuthFailed);
  EXPECT_EQ(result.error().message(), "authentication failed: web01 rejected credential \"stranger\"");
}

TEST_F(KeyLoginTest, UnreadableKeysFailWithoutAQuestion) {
  const KeyPair locked = new_key({.passphrase = "right horse"});
  start_host({.authorized_keys = {locked.public_text}});
  const std::string missing = (dir_->path() / "no-such-key").string();
  struct Case {
    const char* name;
    StoredSecret secret;
    std::string starts_with;
  };
  Case cases[] = {
      {"wrong stored passphrase", key_secret(locked.private_text, "wrong"), "key \"cred\" could not be read: "},
      {"not a key", key_secret("hello there"), "key \"cred\" could not be read: "},
      {"missing file", key_file_secret(missing), "cannot read key file " + missing + ": "},
  };
  for (auto& c : cases) {
    auto result = connect_now(spec(credential(std::move(c.secret))));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), CoreError::Kind::InvalidInput) << c.name;
    EXPECT_EQ(result.error().message().rfind(c.starts_with, 0), 0u) << c.name << ": " << result.error().message();
  }
}

// An encrypted key without a stored passphrase: the user is asked, at most
// three times, with the credential's label.
TEST_F(KeyLoginTest, PassphraseQuestions) {
  const KeyPair locked = new_key({.passphrase = "right horse"});
  start_host({.authorized_keys = {locked.public_text}});
  const Uuid id = credential(key_secret(locked.private_text), "laptop key");

  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // none: dismiss
    std::optional<std::string> error;                  // none: logged in
  };
  const Case cases[] = {
      {"right at the third", {"no", "still no", "right horse"}, std::nullopt},
      {"three wrong", {"a", "b", "c"}, "authentication failed: wrong passphrase for key \"laptop key\""},
      {"dismissed", {std::nullopt}, "cancelled"},
  };
  for (const auto& c : cases) {
    auto future = connect(spec(id));
    for (const auto& typed : c.answers) {
      auto prompt = next_prompt();
      ASSERT_TRUE(prompt) << c.name;
      ASSERT_TRUE(std::holds_alternative<KeyPassphrasePrompt>(prompt->kind.kind)) << c.name;
      EXPECT_EQ(std::get<KeyPassphrasePrompt>(prompt->kind.kind).key_label, "laptop key");
      EXPECT_EQ(prompt->session_id, session_);
      EXPECT_EQ(prompt->origin, "window-3");
      answer(*prompt, secret_answer(typed));
    }
    auto result = wait(future);
    expect_outcome(result, c.error, c.name);
    EXPECT_EQ(prompts_published(), 0) << c.name << ": no further question";
  }
}

// A key the server does not accept on its own, with a certificate from a
// CA the server trusts: from stored text, from a named file and from the
// file beside the key.
TEST_F(KeyLoginTest, CertificateLogins) {
  const KeyPair ca = new_key();
  const KeyPair key = new_key();
  const std::string certificate = certify(ca, key);
  ASSERT_FALSE(certificate.empty());
  start_host({.trusted_user_ca_keys = {ca.public_text}});
  const std::string copy = (dir_->path() / "elsewhere-cert.pub").string();
  ASSERT_TRUE(write_file(copy, certificate));

  struct Case {
    const char* name;
    StoredSecret secret;
  };
  Case cases[] = {
      {"stored text", key_secret(key.private_text, std::nullopt, "\n  " + certificate + "  \n")},
      {"named file", key_file_secret(key.private_path.string(), std::nullopt, copy)},
      {"file beside the key", key_file_secret(key.private_path.string())},
  };
  for (auto& c : cases) {
    auto result = connect_now(spec(credential(std::move(c.secret), c.name)));
    EXPECT_TRUE(result) << c.name << ": " << error_text(result) << host_->log();
  }
  // Without the certificate the same key is refused.
  auto plain = connect_now(spec(credential(key_secret(key.private_text, std::nullopt, " \n "), "blank certificate")));
  EXPECT_FALSE(plain);
}

TEST_F(KeyLoginTest, CertificateProblems) {
  const KeyPair key = new_key();
  start_host({.authorized_keys = {key.public_text}});
  // A damaged default certificate is passed over; the plain key logs in.
  ASSERT_TRUE(write_file(key.private_path.string() + "-cert.pub", "ssh-ed25519-cert-v01@openssh.com AAAA\n"));
  auto beside = connect_now(spec(credential(key_file_secret(key.private_path.string()), "beside")));
  EXPECT_TRUE(beside) << error_text(beside);

  const std::string missing = "~/no/such-cert.pub";
  auto named = connect_now(spec(credential(key_file_secret(key.private_path.string(), std::nullopt, missing), "named")));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind(), CoreError::Kind::InvalidInput);
  EXPECT_EQ(named.error().message().rfind("certificate ~/no/such-cert.pub: ", 0), 0u) << named.error().message();

  auto text = connect_now(spec(credential(key_secret(key.private_text, std::nullopt, "not a certificate"), "text")));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message().rfind("certificate in \"text\": ", 0), 0u) << text.error().message();
}

TEST_F(KeyLoginTest, KeyAlone) {
  const KeyPair locked = new_key({.passphrase = "pw"});
  const KeyPair stranger = new_key();
  start_host({.authorized_keys = {user_key().public_text, locked.public_text}});
  struct Case {
    const char* name;
    std::optional<StoredSecret> secret;
    std::optional<std::string> error;
  };
  Case cases[] = {
      {"key", key_secret(user_key().private_text), std::nullopt},
      {"encrypted key with its passphrase", key_secret(locked.private_text, "pw"), std::nullopt},
      {"encrypted key, nothing stored", key_secret(locked.private_text), "key \"cred\": The key is encrypted"},
      {"refused key", key_secret(stranger.private_text),
       "authentication failed: web01 did not accept a login with key \"cred\" alone"},
      {"password credential", password_secret("pw"), "a key login needs a key credential"},
      {"agent credential", agent_secret(), "a key login needs a key credential"},
      {"no credential", std::nullopt, "a key login needs a key credential"},
  };
  for (auto& c : cases) {
    ConnectSpec alone = spec(c.secret ? std::optional<Uuid>(credential(std::move(*c.secret))) : std::nullopt);
    alone.key_only = true;
    auto result = connect_now(alone);
    expect_outcome(result, c.error, c.name);
  }
}

TEST_F(KeyLoginTest, StartChecks) {
  start_host({.authorized_keys = {user_key().public_text}});
  ConnectSpec nameless = spec(credential(key_secret(user_key().private_text)));
  nameless.username.clear();
  auto result = connect_now(nameless);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no username is set for web01 (set one on the host or its group)");

  auto unknown = connect_now(spec(Uuid::v4()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreError::Kind::NotFound);
}

// A server that offers only public keys: a stored password is never sent,
// and without a credential only the agent is tried, with no question.
TEST_F(KeyLoginTest, OnlyPublicKeysOffered) {
  start_host({.authorized_keys = {user_key().public_text}});
  AgentSocketScope no_agent(std::nullopt);
  auto password = connect_now(spec(credential(password_secret("secret"), "root pw")));
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().message(), "authentication failed: web01 rejected the password in credential \"root pw\"");

  auto bare = connect_now(spec(std::nullopt));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "authentication failed: web01 did not accept any available authentication method");
}

TEST_F(KeyLoginTest, DropbearTakesKeys) {
  if (auto why = DropbearHost::unavailable_reason()) GTEST_SKIP() << *why;
  const KeyPair rsa = new_key({.type = "rsa"});
  auto dropbear = DropbearHost::start({.authorized_keys = {user_key().public_text, rsa.public_text}});
  ASSERT_TRUE(dropbear) << dropbear.error();
  env.trust(dropbear->endpoint());
  for (const auto* text : {&user_key().private_text, &rsa.private_text}) {
    ConnectSpec to = spec_for(dropbear->endpoint(), "dropbear");
    to.credential_id = credential(key_secret(*text));
    auto result = connect_now(to);
    EXPECT_TRUE(result) << error_text(result) << dropbear->log();
  }
}

}  // namespace
}  // namespace qor::test
