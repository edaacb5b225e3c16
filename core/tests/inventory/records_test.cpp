// The JSON forms of the inventory records on their routes: what each
// reader accepts and refuses (with its message), and what each writer
// writes.
#include <gtest/gtest.h>

#include <string>

#include "qor/inventory/account.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/key_deployment.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/inventory/stored_secret.hpp"
#include "qor/json/value.hpp"

namespace qor {
namespace {

constexpr const char* kId = "5a1e0e8c-3f4b-4c2a-9d1e-7b6f0a2c4d8e";
const Uuid kUuid = *Uuid::parse(kId);

// Every "$" in a case stands for kId.
std::string with_id(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '$' ? std::string(kId) : std::string(1, c);
  return out;
}

// "ok" or the reader's message, on the request route (a) or the value route
// of parsed documents (d).
template <class T>
std::string request(std::string_view text) {
  auto value = json::parse_request(with_id(text));
  if (!value) return "parse " + value.error().text();
  auto read = json::from_request<T>(*value);
  return read ? "ok" : read.error().text();
}

template <class T>
std::string document(std::string_view text) {
  auto value = json::parse_document(with_id(text));
  if (!value) return "parse " + value.error().text();
  auto read = json::from_document<T>(*value);
  return read ? "ok" : read.error().text();
}

template <class T>
std::string stored(std::string_view text) {
  auto read = json::from_text<T>(with_id(text));
  return read ? "ok" : read.error().text();
}

struct Case {
  const char* text;
  const char* request;
  const char* document;
};

template <class T>
void check_routes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.request != nullptr) {
      EXPECT_EQ(request<T>(c.text), c.request);
    }
    if (c.document != nullptr) {
      EXPECT_EQ(document<T>(c.text), c.document);
    }
  }
}

TEST(NodeRefJson, ReadsTheTaggedFormsOnEachRoute) {
  check_routes<NodeRef>({
      {R"({"kind":"host","id":"$"})", "ok", "ok"},
      {R"({"id":"$","kind":"host","extra":1})", "ok", "ok"},
      {R"({"kind":"host"})", "missing field `id`", "missing field `id`"},
      {R"({"id":"$"})", "missing field `kind`", "missing field `kind`"},
      {R"({"id":"nope"})", "missing field `kind`", "missing field `kind`"},
      {R"({"kind":"leaf","id":"$"})", "unknown variant `leaf`, expected `group` or `host`",
       "unknown variant `leaf`, expected `group` or `host`"},
      {R"({"kind":{"group":null},"id":"$"})", "ok", "ok"},
      {R"({"kind":{"group":{}},"id":"$"})", "ok", "invalid type: map, expected unit"},
      {R"({"kind":0,"id":"$"})", "invalid type: integer `0`, expected string or map",
       "invalid type: integer `0`, expected string or map"},
      {R"({"kind":"host","kind":"group","id":"$"})", "duplicate field `kind`", "ok"},
      {R"({"kind":"host","id":"$","id":"$"})", "duplicate field `id`", "ok"},
      {R"(["group","$"])", "ok", "ok"},
      {R"([1,"$"])", "ok", "invalid type: integer `1`, expected variant identifier"},
      {R"([2,"$"])", "invalid value: integer `2`, expected variant index 0 <= i < 2",
       "invalid type: integer `2`, expected variant identifier"},
      {R"([])", "invalid length 0, expected adjacently tagged enum NodeRef",
       "invalid length 0, expected adjacently tagged enum NodeRef"},
      {R"(["group"])", "invalid length 1, expected adjacently tagged enum NodeRef",
       "invalid length 1, expected adjacently tagged enum NodeRef"},
      {R"(["group","$",1])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {R"("group")", "invalid type: string \"group\", expected adjacently tagged enum NodeRef",
       "invalid type: string \"group\", expected adjacently tagged enum NodeRef"},
  });
  auto value = json::parse_request(with_id(R"([1,"$"])"));
  EXPECT_EQ(*json::from_request<NodeRef>(*value), NodeRef::host(kUuid));
  EXPECT_EQ(json::to_json(NodeRef::group(kUuid)), with_id(R"({"kind":"group","id":"$"})"));
  EXPECT_EQ(stored<NodeRef>(R"({"id":"$","kind":"group"})"), "ok");
  EXPECT_EQ(stored<NodeRef>(R"({"kind":"host"})"), "missing field `id` at line 1 column 15");
}

TEST(NodeKey, StorageKeysRoundTrip) {
  EXPECT_EQ(node_key(NodeRef::host(kUuid)), std::string("host:") + kId);
  EXPECT_EQ(parse_node_key(std::string("group:") + kId), NodeRef::group(kUuid));
  EXPECT_EQ(parse_node_key("leaf:" + std::string(kId)), std::nullopt);
  EXPECT_EQ(parse_node_key("group"), std::nullopt);
  EXPECT_EQ(parse_node_key("host:nope"), std::nullopt);
}

TEST(GroupJson, OptionalKeysAndTheArrayForm) {
  check_routes<Group>({
      {R"({"id":"$","name":"g","sortOrder":0,"defaults":{}})", nullptr, "ok"},
      {R"({"name":"g"})", nullptr, "missing field `id`"},
      {R"({"id":"$","name":"g","sortOrder":0,"defaults":null})", nullptr,
       "invalid type: null, expected struct InheritableSettings"},
      {R"({"id":"$","name":"g","sortOrder":0,"defaults":[null]})", nullptr,
       "invalid length 1, expected struct InheritableSettings with 4 elements"},
      {R"({"id":"$","name":null,"sortOrder":0,"defaults":{}})", nullptr, "invalid type: null, expected a string"},
      {R"(["$",null,"g",0,{},null,null])", nullptr, "ok"},
      {R"(["$",null,"g",0,{},null])", nullptr, "invalid length 6, expected struct Group with 7 elements"},
      {R"(["$",null,"g",0,{},null,null,1])", nullptr, "invalid length 8, expected fewer elements in array"},
  });
  auto read = json::from_document<Group>(
      *json::parse_document(with_id(R"({"id":"$","name":"g","sortOrder":3,"defaults":{}})")));
  EXPECT_EQ(json::to_json(*read),
            with_id(R"({"id":"$","parentId":null,"name":"g","sortOrder":3,"defaults":{"username":null,)"
                    R"("credentialId":null,"jumpHostId":null,"profileId":null},"color":null,"notes":null})"));
}

TEST(GroupInputJson, RequiredKeysInOrder) {
  check_routes<GroupInput>({
      {R"({"defaults":{}})", "missing field `name`", nullptr},
      {R"({})", "missing field `name`", nullptr},
      {R"({"name":"g"})", "missing field `defaults`", nullptr},
      {R"([null,"g",{},null,null])", "ok", nullptr},
  });
  auto hex = json::from_request<GroupInput>(
      *json::parse_request(R"({"parentId":"5A1E0E8C3F4B4C2A9D1E7B6F0A2C4D8E","name":"g","defaults":{}})"));
  EXPECT_EQ(hex->parent_id, kUuid);
}

TEST(HostJson, HostsAndTheirInput) {
  const std::string host_array_13 = R"(["$",null,"h","a",22,{},[],null,null,null,false,[],null])";
  check_routes<Host>({
      {R"({})", nullptr, "missing field `id`"},
      {R"({"id":"$","name":"h","address":"a","port":22,"overrides":{},"tags":[],"monitoring":false,)"
       R"("serviceLinks":[],"sortOrder":0,"createdAt":1,"updatedAt":2})",
       nullptr, "ok"},
      {host_array_13.c_str(), nullptr, "invalid length 15, expected struct Host with 18 elements"},
  });
  check_routes<HostInput>({
      {R"({})", "missing field `name`", nullptr},
      {R"({"name":"h","address":"a","overrides":{},"tags":[],"monitoring":false,"serviceLinks":[]})",
       "missing field `port`", nullptr},
      {R"({"name":"h","address":"a","port":70000,"overrides":{},"tags":[],"monitoring":false,"serviceLinks":[]})",
       "invalid value: integer `70000`, expected u16", nullptr},
      {R"({"name":"h","address":"a","port":0,"overrides":{},"tags":null,"monitoring":false,"serviceLinks":[]})",
       "invalid type: null, expected a sequence", nullptr},
      {R"({"name":"h","address":"a","port":0,"overrides":{},"tags":[],"monitoring":1,"serviceLinks":[]})",
       "invalid type: integer `1`, expected a boolean", nullptr},
      {R"({"id":"$","sortOrder":1,"username":"x","name":"h","address":"a","port":22,"overrides":{},"tags":[],)"
       R"("monitoring":false,"serviceLinks":[["Docs","https://d"]]})",
       "ok", nullptr},
      {R"([null,"h","a",22,{},[],null,null,null,false,[],null])", "ok", nullptr},
      {R"([null,"h","a",22,{},[],null,null,null,false,[]])",
       "invalid length 11, expected struct HostInput with 13 elements", nullptr},
      {R"({"name":"h","address":"a","port":22,"overrides":{},"tags":[],"monitoring":false,)"
       R"("serviceLinks":[{"label":"x"}]})",
       "missing field `url`", nullptr},
  });
  Host host;
  host.id = kUuid;
  host.name = "h";
  host.address = "a";
  const std::string written = json::to_json(host);
  EXPECT_EQ(written,
            with_id(R"({"id":"$","groupId":null,"name":"h","address":"a","port":22,"overrides":{"username":null,)"
                    R"("credentialId":null,"jumpHostId":null,"profileId":null},"tags":[],"color":null,)"
                    R"("icon":null,"startDirectory":null,"monitoring":false,"serviceLinks":[],"notes":null,)"
                    R"("monitorAccountId":null,"passwordLoginOffAt":null,"sortOrder":0,"createdAt":0,)"
                    R"("updatedAt":0})"));
  EXPECT_EQ(*json::from_document<Host>(*json::parse_document(written)), host);
  EXPECT_EQ(json::to_json(Tree{}), R"({"groups":[],"hosts":[]})");
}

TEST(AccountJson, AccountsRolesAndTheirInput) {
  check_routes<Account>({
      {R"({"id":"$","owner":{"kind":"group","id":"$"},"label":"a","username":"u","role":"user","sortOrder":1,"x":1})",
       nullptr, "ok"},
      {R"({"id":"$","owner":{"kind":"group","id":"$"},"label":"a","username":"u","role":"user"})", nullptr,
       "missing field `sortOrder`"},
      {R"({"owner":{"kind":"group","id":"$"},"label":"a","username":"u","sortOrder":1})", nullptr,
       "missing field `id`"},
      {R"(["$",["group","$"],"a","u",null,"user"])", nullptr,
       "invalid length 6, expected struct Account with 7 elements"},
      {R"(["$",["group","$"],"a","u",null,"user",1,2])", nullptr, "invalid length 8, expected fewer elements in array"},
      {R"(5)", nullptr, "invalid type: integer `5`, expected struct Account"},
  });
  check_routes<AccountRole>({
      {R"("Admin")", "unknown variant `Admin`, expected `user` or `admin`",
       "unknown variant `Admin`, expected `user` or `admin`"},
      {R"({"admin":null})", "ok", "ok"},
      {R"({"admin":{}})", "ok", "invalid type: map, expected unit"},
      {R"({"admin":null,"user":null})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map",
       "invalid type: integer `1`, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map",
       "invalid type: boolean `true`, expected string or map"},
  });
  check_routes<AccountInput>({
      {R"({"label":"a"})", "missing field `owner`", nullptr},
      {R"({"owner":["host","$"],"label":"a","username":"u"})", "missing field `role`", nullptr},
      {R"({"owner":["host","$"],"label":"a","username":"u","credentialId":null,"role":"admin"})", "ok", nullptr},
      {R"([["host","$"],"a","u",null])", "invalid length 4, expected struct AccountInput with 5 elements", nullptr},
      {R"([["host","$"],"a","u",null,"user",1])", "invalid length 6, expected 5 elements in sequence", nullptr},
  });
  Account account{kUuid, NodeRef::group(kUuid), "ops", "root", std::nullopt, AccountRole::Admin, 2};
  EXPECT_EQ(json::to_json(account),
            with_id(R"({"id":"$","owner":{"kind":"group","id":"$"},"label":"ops","username":"root",)"
                    R"("credentialId":null,"role":"admin","sortOrder":2})"));
}

TEST(CredentialJson, TheReplyFormHoldsNoSecret) {
  CredentialRecord record;
  record.id = kUuid;
  record.label = "pw";
  EXPECT_EQ(json::to_json(record),
            with_id(R"({"id":"$","label":"pw","kind":"password","keySummary":null,"keyPath":null,)"
                    R"("hasPassphrase":false,"hasCertificate":false,"agentFingerprint":null,"usageCount":0,)"
                    R"("createdAt":0,"publicKey":null,"keyType":null,"keyBits":null,"generated":false})"));
}

TEST(CredentialJson, TheBackupForm) {
  const char* kFull = R"({"id":"$","label":"k","kind":{"agent":null},"hasPassphrase":false,"hasCertificate":false,)"
                      R"("createdAt":1,"generated":false,"usageCount":5})";
  check_routes<CredentialBackup>({
      {kFull, nullptr, "ok"},
      {R"({"id":"$","label":"k","kind":"agent","hasPassphrase":false,"hasCertificate":false,"createdAt":1})", nullptr,
       "missing field `generated`"},
      {R"({"id":"$","label":"k","kind":"agent","hasPassphrase":false,"hasCertificate":false,"createdAt":1,)"
       R"("generated":false,"keyBits":-1})",
       nullptr, "invalid value: integer `-1`, expected u32"},
      {R"(["$","k","agent",null,null,false,false,null,1,null,null,null,false])", nullptr,
       "invalid length 13, expected struct CredentialRecord with 14 elements"},
      {R"(["$","k","agent",null,null,false,false,null,1,null,null,null,false,{"kind":"agent","fingerprint":"f"}])",
       nullptr, "ok"},
  });
  auto read = json::from_document<CredentialBackup>(*json::parse_document(with_id(kFull)));
  EXPECT_EQ(read->kind, CredentialKind::Agent);
  EXPECT_FALSE(read->secret.has_value());
  EXPECT_EQ(read->key_bits, std::nullopt);
}

TEST(CredentialJson, TheRequestRecords) {
  check_routes<CredentialInput>({
      {R"({"label":"web","secret":null})", "ok", nullptr},
      {R"({"label":"web"})", "ok", nullptr},
      {R"({"secret":null})", "missing field `label`", nullptr},
      {R"(["web"])", "invalid length 1, expected struct CredentialInput with 2 elements", nullptr},
      {R"(["web",null,1])", "invalid length 3, expected 2 elements in sequence", nullptr},
  });
  check_routes<CredentialSecretInput>({
      {R"({"kind":"agent"})", "ok", nullptr},
      {R"({"kind":3,"path":"/k"})", "ok", nullptr},
      {R"({"kind":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5", nullptr},
      {R"({"kind":"privateKey","passphrase":null})", "missing field `keyText`", nullptr},
      {R"(["keyFile","/k"])",
       "invalid length 1, expected struct variant CredentialSecretInput::KeyFile with 3 elements", nullptr},
      {R"(["keyFile","/k",null,null])", "ok", nullptr},
      {R"(["password","a","b"])", "invalid length 2, expected 1 element in sequence", nullptr},
      {R"({"kind":"token"})",
       "unknown variant `token`, expected one of `password`, `privateKey`, `privateKeyFromFile`, `keyFile`, `agent`",
       nullptr},
      {R"({"kind":{"agent":null}})", "invalid type: map, expected variant identifier", nullptr},
      {R"({"kind":"password","password":"x","comment":"ignored"})", "ok", nullptr},
      {R"({"kind":"password","password":1})", "invalid type: integer `1`, expected a string", nullptr},
      {R"({"kind":"agent","kind":"agent"})", "duplicate field `kind`", nullptr},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum CredentialSecretInput", nullptr},
  });
  auto key_file = json::from_request<CredentialSecretInput>(*json::parse_request(R"({"kind":3,"path":"/k"})"));
  ASSERT_TRUE(std::holds_alternative<SecretInputKeyFile>(key_file->kind));
  EXPECT_EQ(std::get<SecretInputKeyFile>(key_file->kind).path, "/k");
}

TEST(StoredSecretJson, SnakeCaseKeysOnTheStoredAndBackupRoutes) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"kind":"privateKey","keyText":"x"})", "missing field `key_text`"},
      {R"({"kind":"agent"})", "ok"},
      {R"({"kind":"keyFile"})", "missing field `path`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"(["agent",null])", "ok"},
      {R"(["agent"])", "invalid length 0, expected struct variant StoredSecret::Agent with 1 element"},
      {R"(["agent",null,null])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"Password","password":"x"})",
       "unknown variant `Password`, expected one of `password`, `privateKey`, `keyFile`, `agent`"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum StoredSecret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(document<StoredSecret>(c.text), c.expected);
    auto read = json::from_text<StoredSecret>(c.text);
    EXPECT_EQ(read ? "ok" : read.error().message(), c.expected);
  }
  EXPECT_EQ(stored<StoredSecret>("{\"kind\":\"keyFile\"}"), "missing field `path` at line 1 column 18");
  // Stored text keeps a repeated key; a parsed backup keeps the last one.
  const char* repeated = R"({"kind":"agent","fingerprint":null,"kind":"agent"})";
  EXPECT_EQ(stored<StoredSecret>(repeated), "duplicate field `kind` at line 1 column 41");
  EXPECT_EQ(document<StoredSecret>(repeated), "ok");
}

TEST(StoredSecretJson, EveryKeyIsWrittenAndReadsBack) {
  const StoredSecret secrets[] = {
      {StoredPassword{SecretBuffer(std::string_view(" pw \"with\" quotes "))}},
      {StoredPrivateKey{SecretBuffer(std::string_view("-----BEGIN\nKEY")), std::nullopt, std::nullopt}},
      {StoredPrivateKey{SecretBuffer(std::string_view("k")), SecretBuffer(std::string_view("p")),
                        SecretBuffer(std::string_view("c"))}},
      {StoredKeyFile{SecretBuffer(std::string_view("~/.ssh/id")), std::nullopt, SecretBuffer(std::string_view("c"))}},
      {StoredAgent{}},
  };
  EXPECT_EQ(json::to_json(secrets[1]),
            R"({"kind":"privateKey","key_text":"-----BEGIN\nKEY","passphrase":null,"certificate":null})");
  EXPECT_EQ(json::to_json(secrets[4]), R"({"kind":"agent","fingerprint":null})");
  EXPECT_EQ(json::to_json(secrets[3]),
            R"({"kind":"keyFile","path":"~/.ssh/id","passphrase":null,"certificate_path":"c"})");
  for (const StoredSecret& secret : secrets) {
    auto back = json::from_text<StoredSecret>(json::to_json(secret));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, secret);
    EXPECT_EQ(back->clone(), secret);
  }
  StoredSecret wiped = secrets[2].clone();
  wiped.wipe();
  const auto& key = std::get<StoredPrivateKey>(wiped.kind);
  EXPECT_TRUE(key.key_text.empty());
  EXPECT_EQ(key.key_text.capacity(), 0u);
  EXPECT_TRUE(key.passphrase->empty());
  EXPECT_EQ(credential_kind_name(secrets[3].credential_kind()), "keyFile");
}

TEST(KnownHostJson, ReplyAndBackupForms) {
  check_routes<KnownHostBackup>({
      {R"({"id":"$","hostPattern":"h","keyType":"t","fingerprint":"f","publicKey":"p","source":"scanned","addedAt":1})",
       nullptr, "ok"},
      {R"({"id":"$","hostPattern":"h","keyType":"t","fingerprint":"f","source":"approved","addedAt":1})", nullptr,
       "missing field `publicKey`"},
      {R"({"id":"$","hostPattern":"h","keyType":"t","fingerprint":"f","publicKey":"p","source":null,"addedAt":1})",
       nullptr, "invalid type: null, expected a string"},
      {R"(["$","h","t","f","p","s"])", nullptr, "invalid length 6, expected struct KnownHostRecord with 7 elements"},
  });
  KnownHostRecord reply{kUuid, "[h]:2222", "ssh-ed25519", "SHA256:x", "approved", 5};
  const std::string written = json::to_json(reply);
  EXPECT_EQ(written, with_id(R"({"id":"$","hostPattern":"[h]:2222","keyType":"ssh-ed25519","fingerprint":"SHA256:x",)"
                             R"("source":"approved","addedAt":5})"));
  EXPECT_EQ(document<KnownHostBackup>(written), "missing field `publicKey`");
}

TEST(KeyDeploymentJson, TheBackupFormDropsTheNames) {
  check_routes<DeploymentRecord>({
      {R"({"credentialId":"$","hostId":"$","username":"u","deployedAt":-5})", nullptr, "ok"},
      {R"({"credentialId":"$","hostId":"$","username":"u","deployedAt":1,"verifiedAt":1.5})", nullptr,
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"credentialId":"$","hostId":"$","hostName":"web","accountId":null,"accountLabel":null,"username":"u",)"
       R"("deployedAt":1,"verifiedAt":null,"previousCredentialId":null})",
       nullptr, "ok"},
      {R"(["$","$",null,"u",1,null])", nullptr, "invalid length 6, expected struct DeploymentRecord with 7 elements"},
  });
  KeyDeployment listed{kUuid, kUuid, "web", std::nullopt, std::nullopt, "root", 1, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_json(listed),
            with_id(R"({"credentialId":"$","hostId":"$","hostName":"web","accountId":null,"accountLabel":null,)"
                    R"("username":"root","deployedAt":1,"verifiedAt":null,"previousCredentialId":null})"));
}

}  // namespace
}  // namespace qor
