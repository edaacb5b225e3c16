// getCredentialHealth over credentials and logins planted through the
// requests: unused credentials, weak and old keys, and password logins.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keyops/credential_health.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "support/keys.hpp"
#include "support/sshd_api_fixture.hpp"

namespace qor::engine_test {
namespace {

class CredentialHealthReport : public InventoryApiTest {
 protected:
  std::string imported_key(std::string_view label, int bits) {
    auto key = test::make_key({.type = "rsa", .bits = bits});
    EXPECT_TRUE(key) << key.error();
    return text_of(ok(R"({"cmd":"createCredential","input":{"label":)" + quoted(label) +
                          R"(,"secret":{"kind":"privateKey","keyText":)" + quoted(key->private_text) +
                          R"(,"passphrase":null,"certificate":null}}})",
                      "credential"),
                   "id");
  }
  std::string host_with(std::string_view name, std::string_view user, const std::string& credential) {
    return text_of(ok(R"({"cmd":"createHost","input":)" +
                          remote_host_input(name, std::nullopt, "192.0.2.10", 22, user, credential) + "}",
                      "host"),
                   "id");
  }
  // "issue fix label host account username: detail" per item.
  std::vector<std::string> report() {
    const json::Value health = ok(R"({"cmd":"getCredentialHealth"})", "credentialHealth");
    EXPECT_EQ(health.find("keyMaxAgeDays")->as_unsigned(), 365u);
    std::vector<std::string> lines;
    for (const json::Value& item : health.find("items")->as_array()) {
      lines.push_back(text_of(item, "issue") + " " + text_of(item, "fix") + " " + text_of(item, "credentialLabel") +
                      " [" + text_of(item, "hostName") + "|" + text_of(item, "accountLabel") + "|" +
                      text_of(item, "username") + "] " + text_of(item, "detail"));
    }
    return lines;
  }
};

TEST_F(CredentialHealthReport, NamesEachIssueWithItsFix) {
  const std::string password = add_password_credential("a password", "pw");
  add_password_credential("b spare", "pw");
  const std::string weak = imported_key("c weak", 2048);
  const std::string strong = imported_key("d strong", 3072);
  const std::string generated =
      text_of(ok(R"({"cmd":"generateKey","input":{"label":"e fresh","keyType":"ed25519"}})", "credential"), "id");
  imported_key("f unused weak", 2048);
  const std::string web = host_with("web", "deploy", password);
  add_account(node("host", web), "ops", "opsuser", password);
  host_with("db", "dbadmin", weak);
  host_with("cache", "cache", strong);
  host_with("queue", "queue", generated);

  const std::vector<std::string> now{
      "unused delete b spare [||] No host, group or account uses it",
      "weakKey rotate c weak [||] RSA key of 2048 bits; use ed25519 or RSA 3072+",
      "unused delete f unused weak [||] No host, group or account uses it",
      "passwordLogin deployKey a password [web||deploy] Logs in with a password",
      "passwordLogin deployKey a password [web|ops|opsuser] Logs in with a password",
  };
  EXPECT_EQ(report(), now);

  // Ages count from when the store took each credential: a year on nothing
  // is old yet, a day later every used key is, and with no limit none.
  auto created = get_credential(*store(), uuid(weak));
  ASSERT_TRUE(created);
  constexpr std::int64_t kDay = 86'400'000;
  const auto old_ones = [&](std::uint32_t limit, std::int64_t days) {
    auto health = credential_health(*store(), limit, created->created_at + days * kDay + kDay / 2);
    EXPECT_TRUE(health);
    std::vector<std::string> lines;
    for (const KeyHealthIssue& item : health->items) {
      if (item.issue == KeyIssueKind::OldKey) lines.push_back(item.credential_label.value_or("") + ": " + item.detail);
    }
    return lines;
  };
  EXPECT_TRUE(old_ones(365, 365).empty());
  EXPECT_EQ(old_ones(365, 366), (std::vector<std::string>{"c weak: Added 366 days ago", "d strong: Added 366 days ago",
                                                          "e fresh: Generated 366 days ago"}));
  EXPECT_TRUE(old_ones(0, 5000).empty());
}

// After a key replaced a login's password, the password stays saved for
// sudo: no host, group or account names it, yet it is in use.
TEST_F(CredentialHealthReport, APasswordAKeyReplacedIsTheLoginsSudoPasswordNotUnused) {
  const std::string replaced = add_password_credential("a replaced", "pw");
  add_password_credential("b spare", "pw");
  const std::string key =
      text_of(ok(R"({"cmd":"generateKey","input":{"label":"c key","keyType":"ed25519"}})", "credential"), "id");
  const std::string web = host_with("web", "deploy", key);
  ASSERT_TRUE(record_key_deployment(*store(), uuid(key), uuid(web), std::nullopt, "deploy", 1, uuid(replaced)));

  EXPECT_EQ(report(), (std::vector<std::string>{"unused delete b spare [||] No host, group or account uses it"}));
}

}  // namespace
}  // namespace qor::engine_test
