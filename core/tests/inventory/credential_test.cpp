// Credentials, their secrets and key deployments on a real store.
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor::inventory_test {
namespace {

using Rows = std::vector<std::string>;

StoredSecret key_secret(const std::string& text, std::optional<std::string> passphrase = std::nullopt) {
  StoredPrivateKey key{SecretBuffer(text), std::nullopt, std::nullopt};
  if (passphrase) key.passphrase = SecretBuffer(*passphrase);
  return StoredSecret{std::move(key)};
}

std::string password_of(const std::optional<SecretBuffer>& password) {
  return password ? std::string(password->view()) : "none";
}

class CredentialTest : public InventoryTest {};

TEST_F(CredentialTest, CreatedCredentialsKeepTheirSecretAndDescription) {
  CredentialKeyFields fields;
  fields.key_summary = "ssh-ed25519 SHA256:abc";
  fields.has_passphrase = true;
  fields.public_key = "ssh-ed25519 AAAA k";
  fields.key_type = "ssh-ed25519";
  fields.key_bits = 256;
  CredentialRecord record = ok(create_credential(*store_, "  deploy key  ", key_secret("PRIVATE", "pass"), fields));
  EXPECT_EQ(record.label, "deploy key");
  EXPECT_EQ(record.kind, CredentialKind::PrivateKey);
  EXPECT_EQ(record.key_bits, 256u);
  EXPECT_TRUE(record.has_passphrase);
  EXPECT_FALSE(record.generated);
  EXPECT_EQ(rows("SELECT kind, secret FROM credentials"),
            Rows{R"(privateKey|{"kind":"privateKey","key_text":"PRIVATE","passphrase":"pass","certificate":null})"});
  // The reply form carries no secret at all.
  const std::string reply = json::to_json(record);
  EXPECT_EQ(reply.find("PRIVATE"), std::string::npos);
  EXPECT_EQ(reply.find("\"secret\""), std::string::npos);

  auto secret = ok(credential_secret(*store_, record.id));
  EXPECT_EQ(secret.label, "deploy key");
  EXPECT_EQ(secret.secret, key_secret("PRIVATE", "pass"));

  EXPECT_EQ(outcome(create_credential(*store_, " ", StoredSecret{StoredAgent{}}, {})),
            "InvalidInput: a name is required");
  EXPECT_EQ(rows("SELECT count(*) FROM credentials"), Rows{"1"});
}

TEST_F(CredentialTest, ListingCountsWhoUsesEachCredential) {
  CredentialRecord used = password("b-used", "x");
  CredentialRecord idle = password("A-idle", "y");
  Group g = group("g", std::nullopt, InheritableSettings{{}, used.id, {}, {}});
  Host h1 = host("h1", std::nullopt, InheritableSettings{{}, used.id, {}, {}});
  host("h2", g.id, InheritableSettings{{}, used.id, {}, {}});
  account(NodeRef::host(h1.id), "ops", "ops", used.id);
  ok(record_key_deployment(*store_, used.id, h1.id, std::nullopt, "root", std::nullopt, std::nullopt));
  auto list = ok(list_credentials(*store_));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "A-idle");  // by label, ignoring case
  EXPECT_EQ(list[0].usage_count, 0u);
  EXPECT_EQ(list[1].usage_count, 4u);  // two hosts, a group, an account; not the deployment
  EXPECT_EQ(ok(get_credential(*store_, used.id)).usage_count, 4u);
  (void)idle;
}

TEST_F(CredentialTest, ALabelOnlyUpdateLeavesTheSecret) {
  CredentialRecord record = password("old", "secret");
  const Rows before = rows("SELECT kind, secret, created_at, key_summary, public_key FROM credentials");
  CredentialRecord renamed = ok(update_credential(*store_, record.id, " new ", std::nullopt));
  EXPECT_EQ(renamed.label, "new");
  EXPECT_EQ(rows("SELECT kind, secret, created_at, key_summary, public_key FROM credentials"), before);

  CredentialKeyFields fields;
  fields.agent_fingerprint = "SHA256:agent";
  SecretReplacement replacement{StoredSecret{StoredAgent{SecretBuffer(std::string("SHA256:agent"))}}, fields};
  CredentialRecord replaced = ok(update_credential(*store_, record.id, "agent", std::move(replacement)));
  EXPECT_EQ(replaced.kind, CredentialKind::Agent);
  EXPECT_EQ(replaced.agent_fingerprint, "SHA256:agent");
  EXPECT_EQ(replaced.created_at, record.created_at);
  EXPECT_EQ(rows("SELECT secret FROM credentials"), Rows{R"({"kind":"agent","fingerprint":"SHA256:agent"})"});

  const Uuid missing = Uuid::v4();
  EXPECT_EQ(outcome(update_credential(*store_, missing, "x", std::nullopt)),
            "NotFound: credential " + missing.to_string());
}

TEST_F(CredentialTest, StoredTextsThatDoNotReadFailClearly) {
  CredentialRecord record = password("p", "secret");
  const std::string id = record.id.to_string();
  exec("UPDATE credentials SET secret='{\"kind\":\"password\",\"password\":\"x\"} trailing' WHERE id='" + id + "'");
  EXPECT_EQ(outcome(credential_secret(*store_, record.id)),
            "Internal: serialisation: trailing characters at line 1 column 36");
  EXPECT_EQ(outcome(get_credential(*store_, record.id)), "ok");  // the description still reads
  exec("UPDATE credentials SET kind='Password' WHERE id='" + id + "'");
  EXPECT_EQ(ok(get_credential(*store_, record.id)).kind, CredentialKind::Agent);
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(outcome(credential_secret(*store_, missing)), "NotFound: credential " + missing.to_string());
  EXPECT_EQ(outcome(get_credential(*store_, missing)), "NotFound: credential " + missing.to_string());
}

TEST_F(CredentialTest, DeletingACredentialClearsItsUsers) {
  CredentialRecord gone = password("gone", "x");
  CredentialRecord other = password("other", "y");
  Group g = group("g", std::nullopt, InheritableSettings{"u", gone.id, {}, {}});
  Host h = host("h", g.id, InheritableSettings{{}, gone.id, {}, {}});
  Host h2 = host("h2");
  Account a = account(NodeRef::host(h.id), "ops", "ops", gone.id);
  ok(record_key_deployment(*store_, gone.id, h.id, std::nullopt, "root", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, gone.id, h.id, a.id, "ops", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, other.id, h2.id, std::nullopt, "root", std::nullopt, gone.id));
  const Rows host_before = rows("SELECT updated_at FROM hosts ORDER BY name");

  ok(delete_credential(*store_, gone.id, cleanups_));
  EXPECT_EQ(rows("SELECT label FROM credentials"), Rows{"other"});
  EXPECT_EQ(rows("SELECT name, coalesce(credential_id,'NULL') FROM hosts ORDER BY name"), (Rows{"h|NULL", "h2|NULL"}));
  EXPECT_EQ(rows("SELECT username, coalesce(credential_id,'NULL') FROM groups"), Rows{"u|NULL"});
  EXPECT_EQ(rows("SELECT coalesce(credential_id,'NULL') FROM accounts"), Rows{"NULL"});
  EXPECT_EQ(rows("SELECT credential_id, coalesce(previous_credential_id,'NULL') FROM key_deployments"),
            Rows{other.id.to_string() + "|NULL"});
  EXPECT_EQ(rows("SELECT updated_at FROM hosts ORDER BY name"), host_before);
  EXPECT_EQ(outcome(delete_credential(*store_, gone.id, cleanups_)), "NotFound: credential " + gone.id.to_string());
}

TEST_F(CredentialTest, SwitchingCredentialsAndPasswordLogin) {
  CredentialRecord cred = password("c", "x");
  Host h = host("h");
  Account a = account(NodeRef::host(h.id), "ops", "ops");
  ok(set_host_credential(*store_, h.id, cred.id));
  ok(set_account_credential(*store_, a.id, cred.id));
  ok(set_password_login_off(*store_, h.id, 42));
  ok(set_credential_public_key(*store_, cred.id, "ssh-ed25519 AAAA", "ssh-ed25519", 256));
  EXPECT_EQ(ok(get_host(*store_, h.id)).overrides.credential_id, cred.id);
  EXPECT_EQ(ok(get_host(*store_, h.id)).password_login_off_at, 42);
  EXPECT_EQ(ok(get_account(*store_, a.id)).credential_id, cred.id);
  EXPECT_EQ(ok(get_credential(*store_, cred.id)).key_bits, 256u);
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(outcome(set_host_credential(*store_, missing, std::nullopt)), "NotFound: host " + missing.to_string());
  EXPECT_EQ(outcome(set_account_credential(*store_, missing, std::nullopt)), "NotFound: account");
  EXPECT_EQ(outcome(set_password_login_off(*store_, missing, std::nullopt)), "ok");
  EXPECT_EQ(outcome(set_credential_public_key(*store_, missing, "x", "y", 1)), "ok");
}

TEST_F(CredentialTest, ARepeatedDeploymentKeepsItsFirstFacts) {
  CredentialRecord key = password("k", "x");
  CredentialRecord before = password("before", "y");
  Host h = host("h");
  ok(record_key_deployment(*store_, key.id, h.id, std::nullopt, "root", 100, before.id));
  const Rows first = rows("SELECT deployed_at FROM key_deployments");
  ok(record_key_deployment(*store_, key.id, h.id, std::nullopt, "admin", std::nullopt, std::nullopt));
  EXPECT_EQ(rows("SELECT deployed_at FROM key_deployments"), first);
  EXPECT_EQ(rows("SELECT account_id, username, verified_at, previous_credential_id FROM key_deployments"),
            Rows{"|admin|100|" + before.id.to_string()});
  ok(record_key_deployment(*store_, key.id, h.id, std::nullopt, "admin", 200, std::nullopt));
  EXPECT_EQ(rows("SELECT verified_at FROM key_deployments"), Rows{"200"});
}

TEST_F(CredentialTest, ListingDeploymentsNamesHostsAndAccounts) {
  CredentialRecord key = password("k", "x");
  CredentialRecord other_key = password("k2", "x");
  Host h = host("web");
  Host gone = host("gone");
  Account ops = account(NodeRef::host(h.id), "ops", "ops");
  Account removed = account(NodeRef::host(h.id), "removed", "r");
  ok(record_key_deployment(*store_, key.id, h.id, std::nullopt, "root", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, key.id, h.id, ops.id, "ops", 5, std::nullopt));
  ok(record_key_deployment(*store_, key.id, gone.id, std::nullopt, "root", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, other_key.id, h.id, std::nullopt, "root", std::nullopt, std::nullopt));
  // Rows of other writers: an account row that is gone and a host that is.
  exec("INSERT INTO key_deployments VALUES ('" + key.id.to_string() + "','" + h.id.to_string() + "','" +
       removed.id.to_string() + "','r',1,NULL,'not-an-id')");
  exec("DELETE FROM accounts WHERE id='" + removed.id.to_string() + "'");
  exec("DELETE FROM hosts WHERE id='" + gone.id.to_string() + "'");

  auto list = ok(list_key_deployments(*store_, key.id, std::nullopt));
  ASSERT_EQ(list.size(), 3u);                     // the deployment on the deleted host is left out
  EXPECT_EQ(list.back().account_id, removed.id);  // oldest last
  EXPECT_EQ(list.back().account_label, std::nullopt);
  EXPECT_EQ(list.back().previous_credential_id, std::nullopt);
  for (const KeyDeployment& d : list) EXPECT_EQ(d.host_name, "web");
  int with_ops = 0;
  for (const KeyDeployment& d : list) {
    if (d.account_id == ops.id) {
      ++with_ops;
      EXPECT_EQ(d.account_label, "ops");
      EXPECT_EQ(d.verified_at, 5);
    }
  }
  EXPECT_EQ(with_ops, 1);
  EXPECT_EQ(ok(list_key_deployments(*store_, std::nullopt, h.id)).size(), 4u);
  EXPECT_EQ(ok(list_key_deployments(*store_, other_key.id, h.id)).size(), 1u);

  ok(delete_key_deployment(*store_, key.id, h.id, std::nullopt));  // the host's own login only
  EXPECT_EQ(rows("SELECT username FROM key_deployments WHERE credential_id='" + key.id.to_string() + "' AND host_id='" +
                 h.id.to_string() + "' ORDER BY username"),
            (Rows{"ops", "r"}));
}

TEST_F(CredentialTest, TheStoredPasswordOfALogin) {
  CredentialRecord pw_old = password("old", "old-password");
  CredentialRecord pw_new = password("new", "new-password");
  CredentialRecord key = ok(create_credential(*store_, "key", key_secret("KEY"), {}));
  Host h = host("h");
  HostAccountView login;
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "none");  // no credential
  login.credential_id = pw_old.id;
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "old-password");

  // A key that replaced a password remembers it; the newest deployment wins.
  login.credential_id = key.id;
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "none");
  ok(record_key_deployment(*store_, key.id, h.id, std::nullopt, "root", std::nullopt, pw_old.id));
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "old-password");
  Account ops = account(NodeRef::host(h.id), "ops", "ops");
  ok(record_key_deployment(*store_, key.id, h.id, ops.id, "ops", std::nullopt, pw_new.id));
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "old-password");  // another login's
  login.id = ops.id;
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "new-password");

  // An account text that is no id reads as the host's own login too, so two
  // rows can serve it: the newest one's password is taken.
  login.id.reset();
  exec("INSERT INTO key_deployments VALUES ('" + key.id.to_string() + "','" + h.id.to_string() +
       "','legacy','root',9000000000000,NULL,'" + pw_new.id.to_string() + "')");
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "new-password");
  exec("UPDATE key_deployments SET deployed_at=1 WHERE account_id='legacy'");
  EXPECT_EQ(password_of(stored_password(*store_, h.id, login)), "old-password");
}

}  // namespace
}  // namespace qor::inventory_test
