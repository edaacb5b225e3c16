// The fields of the vault, inventory, account, activity, credential,
// profile, known-host, settings, notes and Windows Hello methods, and of the
// fleet rerun and update check requests: what each decodes to, and the
// requests each refuses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "api_cases.hpp"
#include "qor/activity/activity_requests.hpp"
#include "qor/fleet/fleet_requests.hpp"
#include "qor/hostimport/hostimport_requests.hpp"
#include "qor/inventory/inventory_requests.hpp"
#include "qor/session/profile_requests.hpp"
#include "qor/settings/settings_requests.hpp"
#include "qor/updates/updates_requests.hpp"
#include "qor/vault/vault_requests.hpp"

namespace qor::api::test {
namespace {

constexpr std::string_view kNode = R"({"kind": "group", "id": "$ID"})";
constexpr std::string_view kHostInput = R"({"groupId": null, "name": "web", "address": "10.0.0.5", "port": 22,
    "overrides": {}, "tags": ["a"], "color": null, "icon": null, "startDirectory": null, "monitoring": false,
    "serviceLinks": [], "notes": null})";
constexpr std::string_view kProfile = R"({"id": "$ID", "name": "Dark", "fontFamily": "monospace", "fontSize": 14,
    "lineHeight": 1.2, "foreground": "#eeeeee", "background": "#111111", "cursorColor": "#ffffff",
    "selectionColor": "#333333", "palette": [], "cursorStyle": "bar", "cursorBlink": true, "scrollback": 5000,
    "isDefault": false})";

std::string fill(std::string_view text) {
  std::string out(text);
  for (const auto& [name, value] :
       {std::pair{std::string_view("$NODE"), kNode}, {"$HOST", kHostInput}, {"$PROFILE", kProfile}}) {
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
      out.replace(at, name.size(), value);
    }
  }
  return with_ids(out);
}

struct Case {
  // The command, object or positional form.
  std::string_view command;
  // Empty when the command decodes.
  std::string_view failure;
  // When it decodes: what its fields hold (see `mismatch`); empty for a
  // method without fields.
  std::string_view fields = {};
};

void run(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::string text = fill(c.command);
    SCOPED_TRACE(text);
    auto command = decode_command(text);
    if (!c.failure.empty()) {
      ASSERT_FALSE(command) << "decoded " << written_fields(*command);
      EXPECT_EQ(command.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(command) << command.error();
    const std::string written = written_fields(*command);
    if (c.fields.empty()) {
      EXPECT_EQ(written, "");
      continue;
    }
    auto actual = json::parse(written);
    auto expected = json::parse(fill(c.fields));
    ASSERT_TRUE(actual && expected) << written;
    EXPECT_EQ(mismatch(*actual, *expected), "") << written;
  }
}

TEST(ApiVaultMethods, Fields) {
  const Case cases[] = {
      {R"({"cmd": "vaultStatus"})", ""},
      {R"({"cmd": "vaultLock", "force": true})", ""},
      {R"({"cmd": "activity", "at": 5})", ""},
      {R"(["activity"])", ""},
      // No password and a null password are alike; an empty one is a value.
      {R"({"cmd": "vaultInitialize"})", "", R"({"password": null})"},
      {R"({"cmd": "vaultInitialize", "password": null})", "", R"({"password": null})"},
      {R"({"cmd": "vaultInitialize", "password": ""})", "", R"({"password": ""})"},
      {R"(["vaultInitialize", null])", "", R"({"password": null})"},
      {R"({"cmd": "vaultInitialize", "password": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"cmd": "vaultUnlock", "password": "correct horse"})", "", R"({"password": "correct horse"})"},
      {R"({"cmd": "vaultUnlock"})", "", R"({"password": null})"},
      {R"({"cmd": "vaultSetPassword", "new": "n"})", "", R"({"current": null, "new": "n"})"},
      {R"({"cmd": "vaultSetPassword", "current": "c"})", "", R"({"current": "c", "new": null})"},
      {R"({"cmd": "vaultSetPassword"})", "", R"({"current": null, "new": null})"},
      {R"(["vaultSetPassword", null, "n"])", "", R"({"current": null, "new": "n"})"},
      // One element short fails although the missing one is optional.
      {R"(["vaultSetPassword", "c"])",
       "invalid length 1, expected struct variant Command::VaultSetPassword with 2 elements"},
      {R"({"cmd": "vaultSetPassword", "new": ["n"]})", "invalid type: sequence, expected a string"},
      // Windows Hello: the password is required and null is no password.
      {R"({"cmd": "vaultHelloStatus"})", ""},
      {R"({"cmd": "vaultHelloUnlock"})", ""},
      {R"({"cmd": "vaultKeystore", "x": 1})", ""},
      {R"({"cmd": "vaultHelloEnable", "password": "pw"})", "", R"({"password": "pw"})"},
      {R"({"cmd": "vaultHelloDisable", "password": ""})", "", R"({"password": ""})"},
      {R"({"cmd": "vaultHelloEnable"})", "missing field `password`"},
      {R"({"cmd": "vaultHelloDisable"})", "missing field `password`"},
      {R"({"cmd": "vaultHelloEnable", "password": null})", "invalid type: null, expected a string"},
      {R"({"cmd": "vaultHelloDisable", "password": null})", "invalid type: null, expected a string"},
      {R"(["vaultHelloDisable"])",
       "invalid length 0, expected struct variant Command::VaultHelloDisable with 1 element"},
  };
  run(cases);
}

TEST(ApiTreeMethods, Fields) {
  const Case cases[] = {
      {R"({"cmd": "listTree", "kind": "host"})", ""},
      {R"({"cmd": "createGroup", "input": {"name": "Prod", "defaults": {}}})", "",
       R"({"input": {"name": "Prod", "parentId": null}})"},
      {R"({"cmd": "createGroup"})", "missing field `input`"},
      {R"({"cmd": "updateGroup", "id": "$ID", "input": {"parentId": "$OTHER", "name": "Prod", "defaults": {}}})", "",
       R"({"id": "$ID", "input": {"parentId": "$OTHER", "name": "Prod"}})"},
      // `recursive` has no default: missing fails, null is the wrong type.
      {R"({"cmd": "deleteGroup", "id": "$ID", "recursive": false})", "", R"({"id": "$ID", "recursive": false})"},
      {R"({"cmd": "deleteGroup", "id": "$ID"})", "missing field `recursive`"},
      {R"({"cmd": "deleteGroup", "id": "$ID", "recursive": null})", "invalid type: null, expected a boolean"},
      {R"({"cmd": "deleteGroup"})", "missing field `id`"},
      {R"({"cmd": "createHost", "input": $HOST})", "",
       R"({"input": {"name": "web", "address": "10.0.0.5", "port": 22, "tags": ["a"]}})"},
      {R"({"cmd": "updateHost", "id": "$ID", "input": $HOST})", "", R"({"id": "$ID", "input": {"name": "web"}})"},
      // The id is checked although the input is valid.
      {R"({"cmd": "updateHost", "id": "not-a-uuid", "input": $HOST})",
       "UUID parsing failed: invalid character: found `n` at 1"},
      // A nested record's own reader decides, with its own text.
      {R"({"cmd": "createHost", "input": {"address": "a", "port": 22}})", "missing field `name`"},
      {R"({"cmd": "createHost", "input": 7})", "invalid type: integer `7`, expected struct HostInput"},
      {R"({"cmd": "duplicateHost", "id": "$ID"})", "", R"({"id": "$ID"})"},
      {R"({"cmd": "deleteHost", "id": "$ID"})", "", R"({"id": "$ID"})"},
      {R"({"cmd": "getEffectiveHost", "id": "$OTHER"})", "", R"({"id": "$OTHER"})"},
      {R"({"cmd": "getEffectiveHost"})", "missing field `id`"},
      // moveNode: no parent is the top level; the index is a u32.
      {R"({"cmd": "moveNode", "node": $NODE, "index": 3})", "",
       R"({"node": {"kind": "group", "id": "$ID"}, "parent": null, "index": 3})"},
      {R"({"cmd": "moveNode", "node": $NODE, "parent": null, "index": 0})", "", R"({"parent": null, "index": 0})"},
      {R"({"cmd": "moveNode", "node": $NODE, "parent": "$OTHER", "index": 4294967295})", "",
       R"({"parent": "$OTHER", "index": 4294967295})"},
      {R"({"cmd": "moveNode", "node": $NODE, "index": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"cmd": "moveNode", "node": $NODE, "index": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"cmd": "moveNode", "node": $NODE, "index": 2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"cmd": "moveNode", "node": $NODE, "index": 1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"cmd": "moveNode", "parent": "$OTHER"})", "missing field `node`"},
      {R"({"cmd": "moveNode", "node": $NODE})", "missing field `index`"},
      {R"(["moveNode", $NODE, null, 2])", "", R"({"parent": null, "index": 2})"},
      {R"(["moveNode", $NODE, null])", "invalid length 2, expected struct variant Command::MoveNode with 3 elements"},
      // Repeated keys inside a nested record still reach its reader.
      {R"({"cmd": "moveNode", "node": {"kind": "host", "kind": "group", "id": "$ID"}, "index": 0})",
       "duplicate field `kind`"},
  };
  run(cases);
}

TEST(ApiAccountAndActivityMethods, Fields) {
  const Case cases[] = {
      {R"({"cmd": "listAccounts"})", "", R"({"owner": null})"},
      {R"({"cmd": "listAccounts", "owner": null})", "", R"({"owner": null})"},
      {R"({"cmd": "listAccounts", "owner": {"kind": "host", "id": "$ID"}})", "",
       R"({"owner": {"kind": "host", "id": "$ID"}})"},
      {R"(["listAccounts"])", "invalid length 0, expected struct variant Command::ListAccounts with 1 element"},
      {R"({"cmd": "listHostAccounts", "hostId": "$ID"})", "", R"({"hostId": "$ID"})"},
      {R"({"cmd": "listHostAccounts", "id": "$ID"})", "missing field `hostId`"},
      {R"({"cmd": "createAccount", "input": {"owner": $NODE, "label": "ops", "username": "root",
          "role": "admin"}})",
       "",
       R"({"input": {"owner": {"kind": "group", "id": "$ID"}, "label": "ops", "username": "root", "role": "admin"}})"},
      {R"({"cmd": "updateAccount", "input": {"owner": $NODE, "label": "l", "username": "u", "role": "user"},
          "id": "$OTHER"})",
       "", R"({"id": "$OTHER", "input": {"label": "l"}})"},
      {R"({"cmd": "deleteAccount", "id": "$ID"})", "", R"({"id": "$ID"})"},
      {R"({"cmd": "listActivity", "query": {"limit": 20}})", "", R"({"query": {"limit": 20, "hostId": null}})"},
      {R"({"cmd": "listActivity"})", "missing field `query`"},
      {R"({"cmd": "clearActivity", "all": true})", ""},
  };
  run(cases);
}

TEST(ApiCredentialAndProfileMethods, Fields) {
  const Case cases[] = {
      {R"({"cmd": "listCredentials"})", ""},
      {R"({"cmd": "createCredential",
          "input": {"label": "root pw", "secret": {"kind": "password", "password": "s3"}}})",
       "", R"({"input": {"label": "root pw", "secret": {"kind": "password", "password": "s3"}}})"},
      {R"({"cmd": "updateCredential", "id": "$ID", "input": {"label": "renamed"}})", "",
       R"({"id": "$ID", "input": {"label": "renamed", "secret": null}})"},
      {R"({"cmd": "updateCredential", "input": {"label": "renamed"}})", "missing field `id`"},
      {R"({"cmd": "deleteCredential", "id": "$ID"})", "", R"({"id": "$ID"})"},
      // An id that is not UUID text fails in decoding, a number included.
      {R"({"cmd": "deleteCredential", "id": 12345})",
       "invalid type: integer `12345`, expected a formatted UUID string"},
      {R"({"cmd": "deleteProfile", "id": "12345"})", "UUID parsing failed: invalid length: found 5"},
      {R"({"cmd": "deleteKnownHost", "id": 7})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"cmd": "deleteKnownHost", "id": "$ID"})", "", R"({"id": "$ID"})"},
      {R"({"cmd": "listProfiles"})", ""},
      {R"({"cmd": "saveProfile", "profile": $PROFILE})", "", R"({"profile": {"id": "$ID", "name": "Dark"}})"},
      {R"({"cmd": "saveProfile"})", "missing field `profile`"},
      {R"({"cmd": "deleteProfile", "id": "$ID"})", "", R"({"id": "$ID"})"},
      {R"({"cmd": "listKnownHosts"})", ""},
      // The imports leave an absent path and group name to the operation;
      // an empty text is a value.
      {R"({"cmd": "importKnownHosts"})", "", R"({"path": null})"},
      {R"({"cmd": "importKnownHosts", "path": ""})", "", R"({"path": ""})"},
      {R"({"cmd": "importKnownHosts", "path": "~/hosts"})", "", R"({"path": "~/hosts"})"},
      {R"({"cmd": "importOpenSshConfig"})", "", R"({"path": null, "groupName": null})"},
      {R"({"cmd": "importOpenSshConfig", "groupName": "Lab", "path": null})", "",
       R"({"path": null, "groupName": "Lab"})"},
      {R"(["importOpenSshConfig", null, null])", "", R"({"path": null, "groupName": null})"},
      {R"(["importOpenSshConfig", "~/cfg"])",
       "invalid length 1, expected struct variant Command::ImportOpenSshConfig with 2 elements"},
      {R"({"cmd": "importOpenSshConfig", "groupName": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"cmd": "getSettings"})", ""},
      {R"({"cmd": "updateSettings"})", "missing field `settings`"},
      {R"({"cmd": "updateSettings", "settings": {"autoLockMinutes": "x"}})",
       R"(invalid type: string "x", expected u32)"},
  };
  run(cases);
}

TEST(ApiNotesMethod, Fields) {
  const Case cases[] = {
      {R"({"cmd": "setNotes", "node": $NODE})", "", R"({"node": {"kind": "group", "id": "$ID"}, "notes": null})"},
      {R"({"cmd": "setNotes", "node": $NODE, "notes": null})", "", R"({"notes": null})"},
      // Texts are taken as they come; their limits are the operation's.
      {R"({"cmd": "setNotes", "node": $NODE, "notes": "  \r\n"})", "", R"({"notes": "  \r\n"})"},
      {R"({"cmd": "setNotes", "notes": "x"})", "missing field `node`"},
      {R"(["setNotes", $NODE])", "invalid length 1, expected struct variant Command::SetNotes with 2 elements"},
      {R"(["setNotes", $NODE, null])", "", R"({"notes": null})"},
  };
  run(cases);
}

// A key with a default of its own takes it when missing; null is a value of
// the wrong type, not a way to ask for the default.
TEST(ApiRerunAndCheckMethods, DefaultedKeysRefuseNull) {
  const Case cases[] = {
      {R"({"cmd": "rerunFleetRun", "id": "$ID"})", "", R"({"id": "$ID", "scope": "failed", "origin": null})"},
      {R"(["rerunFleetRun", "$ID"])", "", R"({"scope": "failed", "origin": null})"},
      {R"({"cmd": "rerunFleetRun", "id": "$ID", "scope": {"notSucceeded": null}})", "", R"({"scope": "notSucceeded"})"},
      {R"({"cmd": "rerunFleetRun", "id": "$ID", "scope": null})", "invalid type: null, expected string or map"},
      {R"({"cmd": "rerunFleetRun", "id": "$ID", "scope": "all"})",
       "unknown variant `all`, expected `failed` or `notSucceeded`"},
      {R"({"cmd": "checkUpdates"})", "", R"({"hostIds": [], "origin": null})"},
      {R"(["checkUpdates"])", "", R"({"hostIds": [], "origin": null})"},
      {R"({"cmd": "checkUpdates", "hostIds": ["$ID"], "origin": "main"})", "", R"({"hostIds": ["$ID"], "origin": "main"})"},
      {R"({"cmd": "checkUpdates", "hostIds": null})", "invalid type: null, expected a sequence"},
      {R"({"cmd": "checkUpdates", "hostIds": "web"})", "invalid type: string \"web\", expected a sequence"},
  };
  run(cases);
}

TEST(ApiSettingsMethod, MissingKeysTakeTheBuiltInDefaults) {
  auto empty = decode_command(R"({"cmd": "updateSettings", "settings": {}})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->fields<UpdateSettings>().settings, AppSettings{});

  auto partial = decode_command(R"({"cmd": "updateSettings", "settings": {"autoLockMinutes": 5}})");
  ASSERT_TRUE(partial) << partial.error();
  AppSettings expected;
  expected.auto_lock_minutes = 5;
  EXPECT_EQ(partial->fields<UpdateSettings>().settings, expected);
}

// Passwords arrive in wiping buffers, never in plain strings.
TEST(ApiVaultMethods, PasswordsDecodeIntoSecretBuffers) {
  static_assert(std::is_same_v<decltype(VaultInitialize::password), std::optional<SecretBuffer>>);
  static_assert(std::is_same_v<decltype(VaultUnlock::password), std::optional<SecretBuffer>>);
  static_assert(std::is_same_v<decltype(VaultSetPassword::next), std::optional<SecretBuffer>>);
  static_assert(std::is_same_v<decltype(VaultHelloEnable::password), SecretBuffer>);

  auto unlock = decode_command(R"(["vaultUnlock", "p\u00e4ss \"w\""])");
  ASSERT_TRUE(unlock) << unlock.error();
  ASSERT_TRUE(unlock->fields<VaultUnlock>().password);
  EXPECT_EQ(unlock->fields<VaultUnlock>().password->view(), "p\xC3\xA4ss \"w\"");

  auto change = decode_command(R"({"cmd": "vaultSetPassword", "current": "old", "new": "new one"})");
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(change->fields<VaultSetPassword>().current->view(), "old");
  EXPECT_EQ(change->fields<VaultSetPassword>().next->view(), "new one");

  auto hello = decode_command(R"({"cmd": "vaultHelloEnable", "password": "pw"})");
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(hello->fields<VaultHelloEnable>().password.view(), "pw");
}

}  // namespace
}  // namespace qor::api::test
