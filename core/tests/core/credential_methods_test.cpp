// The credential requests through the whole request path against a real
// store: secrets go in and are kept, but no reply, event or activity entry
// ever carries one; a change of label keeps the secret; a delete leaves the
// hosts, groups and accounts that used the credential without one.

#include <gtest/gtest.h>

#include "inventory_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "support/keys.hpp"

namespace qor::engine_test {
namespace {

class CredentialMethods : public InventoryApiTest {
 protected:
  // The stored secret as its JSON text, to show what the store kept.
  std::string stored_secret(const std::string& id) {
    auto found = credential_secret(*store(), uuid(id));
    EXPECT_TRUE(found) << found.error().debug();
    return found ? json::to_json(found->secret) : std::string();
  }
  std::string credential_input(std::string_view label, std::string_view secret_json) {
    return R"({"label":)" + quoted(label) + R"(,"secret":)" + std::string(secret_json) + "}";
  }
  // Every reply text the page could read a credential from later: the list,
  // and the reply to a change of label.
  std::string replies_about(const std::string& id) {
    std::string texts = call(R"({"cmd":"listCredentials"})").json;
    texts += call(R"({"cmd":"updateCredential","id":)" + quoted(id) + R"(,"input":{"label":"again"}})").json;
    timeline();
    return texts;
  }
  static bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(CredentialMethods, APasswordIsStoredButNeverReplied) {
  const std::string password = "correct horse battery staple";
  ApiOutcome created = call(R"({"cmd":"createCredential","input":)" +
                            credential_input("root password", R"({"kind":"password","password":)" + quoted(password) +
                                                                  "}") +
                            "}");
  ASSERT_EQ(created.form, ApiOutcome::Form::Reply) << created.json;
  EXPECT_FALSE(contains(created.json, password)) << created.json;
  auto reply = json::parse_document(created.json);
  ASSERT_TRUE(reply);
  const json::Value& record = *reply->find("value");
  const std::string id = text_of(record, "id");
  EXPECT_EQ(text_of(record, "label"), "root password");
  EXPECT_EQ(text_of(record, "kind"), "password");
  EXPECT_EQ(timeline(), Events{"credentialsChanged"});
  EXPECT_TRUE(activity().empty()) << "credential changes record no activity";

  EXPECT_TRUE(contains(stored_secret(id), password)) << "the store keeps what the replies leave out";
  const std::string later = replies_about(id);
  EXPECT_TRUE(contains(later, "root password")) << later;
  EXPECT_FALSE(contains(later, password)) << later;
}

TEST_F(CredentialMethods, KeysAreDescribedButTheirTextAndPassphraseNeverReplied) {
  const std::string passphrase = "open sesame 42";
  auto key = test::make_key({.passphrase = passphrase});
  ASSERT_TRUE(key) << key.error();
  // One line from the middle of the private key's body.
  const std::string body_line = key->private_text.substr(key->private_text.find('\n') + 1, 60);
  const std::string blob = test::key_type_and_blob(key->public_text);
  const struct {
    std::string name;
    std::string secret;
  } cases[] = {
      {"pasted", R"({"kind":"privateKey","keyText":)" + quoted(key->private_text) + R"(,"passphrase":)" +
                     quoted(passphrase) + R"(,"certificate":null})"},
      {"read from a file", R"({"kind":"privateKeyFromFile","path":)" + quoted(key->private_path.string()) +
                               R"(,"passphrase":)" + quoted(passphrase) + R"(,"certificatePath":null})"},
  };
  for (const auto& c : cases) {
    ApiOutcome created =
        call(R"({"cmd":"createCredential","input":)" + credential_input(c.name, c.secret) + "}");
    ASSERT_EQ(created.form, ApiOutcome::Form::Reply) << c.name << ": " << created.json;
    auto reply = json::parse_document(created.json);
    ASSERT_TRUE(reply);
    const json::Value& record = *reply->find("value");
    const std::string id = text_of(record, "id");
    EXPECT_EQ(text_of(record, "kind"), "privateKey") << c.name;
    EXPECT_TRUE(record.find("hasPassphrase")->as_bool()) << c.name;
    EXPECT_TRUE(contains(created.json, blob)) << c.name << ": the public key is shown";
    EXPECT_EQ(timeline(), Events{"credentialsChanged"}) << c.name;

    const std::string stored = stored_secret(id);
    EXPECT_TRUE(contains(stored, passphrase)) << c.name;
    const std::string replies = created.json + replies_about(id);
    EXPECT_FALSE(contains(replies, body_line)) << c.name << ": " << replies;
    EXPECT_FALSE(contains(replies, passphrase)) << c.name << ": " << replies;
    EXPECT_FALSE(contains(replies, "PRIVATE KEY")) << c.name;
  }
  EXPECT_TRUE(activity().empty());
}

TEST_F(CredentialMethods, ANewCredentialNeedsASecret) {
  EXPECT_EQ(failure(R"({"cmd":"createCredential","input":{"label":"empty"}})"),
            error_reply("invalidInput", "a new credential needs a secret"));
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(ok(R"({"cmd":"listCredentials"})", "credentials"), json::Value(json::Value::Array{}));
}

TEST_F(CredentialMethods, ALabelChangeKeepsTheSecretAndItsDescription) {
  const std::string id = add_password_credential("old label", "s3cret password");
  const std::string before = stored_secret(id);
  json::Value renamed =
      ok(R"({"cmd":"updateCredential","id":)" + quoted(id) + R"(,"input":{"label":"new label","secret":null}})",
         "credential");
  EXPECT_EQ(text_of(renamed, "label"), "new label");
  EXPECT_EQ(text_of(renamed, "kind"), "password");
  EXPECT_EQ(timeline(), Events{"credentialsChanged"});
  EXPECT_EQ(stored_secret(id), before);
}

TEST_F(CredentialMethods, ANewSecretReplacesKindSecretAndDescription) {
  const std::string id = add_password_credential("login", "s3cret password");
  json::Value replaced = ok(R"({"cmd":"updateCredential","id":)" + quoted(id) + R"(,"input":)" +
                                credential_input("login", R"({"kind":"agent","fingerprint":"SHA256:abc"})") + "}",
                            "credential");
  EXPECT_EQ(text_of(replaced, "kind"), "agent");
  // A fingerprint is no secret: it is shown.
  EXPECT_EQ(text_of(replaced, "agentFingerprint"), "SHA256:abc");
  EXPECT_EQ(timeline(), Events{"credentialsChanged"});
  EXPECT_FALSE(contains(stored_secret(id), "s3cret password"));
}

TEST_F(CredentialMethods, AFailedImportLeavesTheStoredCredentialAlone) {
  const std::string id = add_password_credential("login", "s3cret password");
  const std::string before = stored_secret(id);
  const std::string missing = (dir_ / "no such key").string();
  ApiError e = error(R"({"cmd":"updateCredential","id":)" + quoted(id) + R"(,"input":)" +
                     credential_input("renamed", R"({"kind":"privateKeyFromFile","path":)" + quoted(missing) +
                                                     R"(,"passphrase":null,"certificatePath":null})") +
                     "}");
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message.rfind("cannot read " + missing + ": ", 0), 0u) << e.message;
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(stored_secret(id), before);
  auto record = get_credential(*store(), uuid(id));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->label, "login") << "not even the label changes";
}

TEST_F(CredentialMethods, DeletingACredentialLeavesItsUsersWithout) {
  const std::string id = add_password_credential("shared", "s3cret password");
  const std::string group = add_group("Production", std::nullopt, R"({"credentialId":)" + quoted(id) + "}");
  const std::string host = add_host("web01", group, R"({"credentialId":)" + quoted(id) + "}");
  const std::string account = add_account(node("host", host), "Admin", "root", id);

  json::Value listed = ok(R"({"cmd":"listCredentials"})", "credentials");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("usageCount")->as_unsigned(), 3u);

  EXPECT_EQ(call(R"({"cmd":"deleteCredential","id":)" + quoted(id) + "}").json, R"({"kind":"unit"})");
  EXPECT_EQ(timeline(), (Events{"credentialsChanged", "treeChanged", "accountsChanged"}));
  auto h = get_host(*store(), uuid(host));
  auto g = get_group(*store(), uuid(group));
  auto a = get_account(*store(), uuid(account));
  ASSERT_TRUE(h && g && a);
  EXPECT_EQ(h->overrides.credential_id, std::nullopt);
  EXPECT_EQ(g->defaults.credential_id, std::nullopt);
  EXPECT_EQ(a->credential_id, std::nullopt);
  EXPECT_EQ(ok(R"({"cmd":"listCredentials"})", "credentials"), json::Value(json::Value::Array{}));
}

TEST_F(CredentialMethods, RefusalsPassThroughAndPublishNothing) {
  const std::string id = add_password_credential("login", "s3cret password");
  const std::string missing = Uuid::v4().to_string();
  const struct {
    std::string command;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"createCredential","input":)" + credential_input(" ", R"({"kind":"password","password":"x"})") + "}",
       error_reply("invalidInput", "a name is required")},
      {R"({"cmd":"createCredential","input":)" + credential_input("x", R"({"kind":"password","password":""})") + "}",
       error_reply("invalidInput", "the password is empty")},
      {R"({"cmd":"updateCredential","id":)" + quoted(id) + R"(,"input":{"label":""}})",
       error_reply("invalidInput", "a name is required")},
      {R"({"cmd":"updateCredential","id":)" + quoted(missing) + R"(,"input":{"label":"x"}})",
       error_reply("notFound", "not found: credential " + missing)},
      {R"({"cmd":"deleteCredential","id":)" + quoted(missing) + "}",
       error_reply("notFound", "not found: credential " + missing)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.command), c.reply) << c.command;
    EXPECT_TRUE(timeline().empty()) << c.command;
  }
  json::Value listed = ok(R"({"cmd":"listCredentials"})", "credentials");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(text_of(listed.as_array()[0], "label"), "login");
}

TEST_F(CredentialMethods, EveryMethodFailsLockedFirstWhileTheVaultIsLocked) {
  const std::string id = add_password_credential("login", "s3cret password");
  lock_vault();
  const std::string commands[] = {
      R"({"cmd":"listCredentials"})",
      // Locked comes before the missing secret.
      R"({"cmd":"createCredential","input":{"label":"empty"}})",
      R"({"cmd":"createCredential","input":)" + credential_input("x", R"({"kind":"password","password":"pw"})") + "}",
      R"({"cmd":"updateCredential","id":)" + quoted(id) + R"(,"input":{"label":"x"}})",
      R"({"cmd":"deleteCredential","id":)" + quoted(id) + "}",
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
  EXPECT_TRUE(timeline().empty());
}

}  // namespace
}  // namespace qor::engine_test
