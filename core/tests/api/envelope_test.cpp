// The envelope and the command: which method a request names, in both
// forms, and the exact texts of the requests that do not decode.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "api_cases.hpp"
#include "qor/api/command.hpp"
#include "qor/api/method.hpp"

namespace qor::api::test {
namespace {

// The names of every method in their fixed order, as the failure for a name
// that is not one of them lists them.
constexpr std::string_view kAllMethods =
    "`vaultStatus`, `vaultInitialize`, `vaultUnlock`, `vaultLock`, `vaultSetPassword`, `activity`, `listTree`, "
    "`createGroup`, `updateGroup`, `deleteGroup`, `createHost`, `updateHost`, `duplicateHost`, `deleteHost`, "
    "`moveNode`, `getEffectiveHost`, `listAccounts`, `listHostAccounts`, `createAccount`, `updateAccount`, "
    "`deleteAccount`, `listActivity`, `clearActivity`, `listCredentials`, `createCredential`, `updateCredential`, "
    "`deleteCredential`, `listAgentKeys`, `generateKey`, `getPublicKey`, `exportKey`, `listKeyDeployments`, "
    "`deployKey`, `rotateKey`, `setPasswordLogin`, `getCredentialHealth`, `previewAdminSetup`, "
    "`setUpAdminAccount`, `sendAccountPassword`, `listProfiles`, `saveProfile`, `deleteProfile`, "
    "`listKnownHosts`, `deleteKnownHost`, `importKnownHosts`, `importOpenSshConfig`, `getSettings`, "
    "`updateSettings`, `openSession`, `duplicateSession`, `closeSession`, `reconnectSession`, `listSessions`, "
    "`sessionInput`, `resizeSession`, `setSessionPaused`, `testConnection`, `respondPrompt`, `sftpOpen`, "
    "`sftpClose`, `listSftp`, `fsList`, `fsStat`, `fsHome`, `fsMkdir`, `fsCreateFile`, `fsRename`, `fsDelete`, "
    "`fsChmod`, `fsChown`, `transferEnqueue`, `listTransfers`, `transferPause`, `transferResume`, "
    "`transferCancel`, `transferRetry`, `transfersClearFinished`, `listBookmarks`, `saveBookmarks`, "
    "`remoteEditStart`, `remoteEditStop`, `enableShellIntegration`, `listForwards`, `saveForward`, "
    "`deleteForward`, `startForward`, `stopForward`, `listActiveForwards`, `listHighlightSets`, "
    "`saveHighlightSet`, `deleteHighlightSet`, `metricsSubscribe`, `getMetrics`, `metricsRefresh`, "
    "`listDashboards`, `saveDashboard`, `deleteDashboard`, `listClips`, `saveClip`, `captureClip`, `deleteClip`, "
    "`restoreClip`, `clearRecentClips`, `reorderClips`, `sendText`, `listSyncPairs`, `saveSyncPair`, "
    "`deleteSyncPair`, `listSyncStatus`, `syncNow`, `syncApprove`, `syncDismiss`, `syncLog`, `setSyncPaused`, "
    "`exportBackup`, `inspectBackup`, `previewImport`, `importBackup`, `getBackupStatus`, `setBackupSchedule`, "
    "`setBackupPassphrase`, `runBackupNow`, `setNotes`, `previewHostImport`, `importHosts`, "
    "`saveHostImportTemplate`, `checkDiscoveryTargets`, `discoverHosts`, `cancelDiscovery`, "
    "`addDiscoveredHosts`, `getHealth`, `checkCertificates`, `previewFleetRun`, `startFleetRun`, "
    "`cancelFleetRun`, `listFleetRuns`, `getFleetRun`, `getFleetOutput`, `rerunFleetRun`, `deleteFleetRun`, "
    "`saveFleetOutput`, `getShellIntegrationInfo`, `listHostUpdates`, `checkUpdates`, `getPendingUpdates`, "
    "`previewUpdateRun`, `startUpdateRun`, `getUpdateSettings`, `setUpdateSettings`, `vaultHelloStatus`, "
    "`vaultHelloEnable`, `vaultHelloDisable`, `vaultHelloUnlock`, `reportWindowLayout`, `listWorkspaces`, "
    "`saveWorkspace`, `renameWorkspace`, `deleteWorkspace`, `openWorkspace`, `takeLaunchWorkspace`, "
    "`getWorkspaceSettings`, `setWorkspaceSettings`, `getSessionLogSettings`, `setSessionLogSettings`, "
    "`getSessionLogging`, `setSessionLogging`, `setSessionLogActive`, `listPendingPrompts`, `vaultKeystore`, "
    "`fsReadLink`";

std::string unknown(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected one of " + std::string(kAllMethods);
}

struct Decodes {
  std::string_view request;
  std::string_view user;
  Method method;
  // What the decoded fields hold (see `mismatch`); empty: not checked.
  std::string_view fields = {};
};

TEST(ApiEnvelope, RequestsThatDecode) {
  const Decodes cases[] = {
      {R"({"user": "local", "command": {"cmd": "vaultStatus"}})", "local", Method::VaultStatus},
      {R"(["local", ["vaultStatus"]])", "local", Method::VaultStatus},
      {R"({"command": {"cmd": "vaultLock"}, "user": "someone"})", "someone", Method::VaultLock},
      // Keys beside `user` and `command`, and beside `cmd`, are skipped
      // whatever they hold.
      {R"({"user": "local", "extra": [1, {"x": null}], "command": {"cmd": "vaultLock", "force": true}})", "local",
       Method::VaultLock},
      {R"({"user": "local", "command": {"cmd": "vaultLock", "id": 1}})", "local", Method::VaultLock},
      {R"({"user": "local", "command": {"Zoo": 1, "cmd": "vaultLock", "zoo": 2}})", "local", Method::VaultLock},
      // Keys of another method beside a method's own are skipped too.
      {R"({"user": "local", "command": {"cmd": "deleteHost", "id": "$ID", "recursive": 1, "input": 2}})", "local",
       Method::DeleteHost, R"({"id": "$ID"})"},
      // A key written twice counts once, with its last value, in the
      // envelope and in the command.
      {R"({"user": 5, "user": "last", "command": {"cmd": "vaultStatus"}})", "last", Method::VaultStatus},
      {R"({"user": "local", "command": {"cmd": "nope"}, "command": {"cmd": "vaultLock"}})", "local", Method::VaultLock},
      {R"({"user": "local", "command": {"cmd": 7, "cmd": "vaultLock"}})", "local", Method::VaultLock},
      {R"({"user": "local", "command": {"cmd": "deleteHost", "id": "bad", "id": "$OTHER"}})", "local",
       Method::DeleteHost, R"({"id": "$OTHER"})"},
      {R"({"user": "local", "command": {"cmd": "deleteGroup", "recursive": null, "id": "$ID", "recursive": true}})",
       "local", Method::DeleteGroup, R"({"id": "$ID", "recursive": true})"},
      // Positional command inside an object envelope, and the reverse.
      {R"({"user": "local", "command": ["deleteHost", "$ID"]})", "local", Method::DeleteHost, R"({"id": "$ID"})"},
      {R"(["local", {"cmd": "deleteHost", "id": "$ID"}])", "local", Method::DeleteHost, R"({"id": "$ID"})"},
  };
  for (const Decodes& c : cases) {
    const std::string text = with_ids(c.request);
    SCOPED_TRACE(text);
    auto request = decode_text(text);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->user, c.user);
    EXPECT_EQ(method_name(request->command.method()), method_name(c.method));
    if (!c.fields.empty()) {
      auto written = json::parse(written_fields(request->command));
      auto expected = json::parse(with_ids(c.fields));
      ASSERT_TRUE(written && expected);
      EXPECT_EQ(mismatch(*written, *expected), "");
    }
  }
}

struct Refused {
  std::string_view request;
  std::string failure;
};

TEST(ApiEnvelope, RequestsThatDoNotDecode) {
  const Refused cases[] = {
      // The envelope.
      {R"({"command": {"cmd": "vaultLock"}})", "missing field `user`"},
      {R"({})", "missing field `user`"},
      {R"({"user": "local"})", "missing field `command`"},
      {R"({"user": 5, "command": {"cmd": "vaultLock"}})", "invalid type: integer `5`, expected a string"},
      {R"({"user": null, "command": {"cmd": "vaultLock"}})", "invalid type: null, expected a string"},
      // `command` is read before `user`, so its failure wins.
      {R"({"user": 5, "command": {"cmd": "nope"}})", unknown("nope")},
      {R"({"command": {"cmd": "nope"}})", unknown("nope")},
      {R"([])", "invalid length 0, expected struct Request with 2 elements"},
      {R"(["local"])", "invalid length 1, expected struct Request with 2 elements"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"([false, ["vaultLock"]])", "invalid type: boolean `false`, expected a string"},
      {R"(["local", ["vaultLock"], 1])", "invalid length 3, expected fewer elements in array"},
      {R"(["local", ["nope"], 1])", unknown("nope")},
      {R"("vaultLock")", R"(invalid type: string "vaultLock", expected struct Request)"},
      {R"("say \"hi\"\n")", R"(invalid type: string "say \"hi\"\n", expected struct Request)"},
      {R"(null)", "invalid type: null, expected struct Request"},
      {R"(12.5)", "invalid type: floating point `12.5`, expected struct Request"},
      // The method name.
      {R"({"user": "local", "command": {"cmd": 7}})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"user": "local", "command": {"cmd": null}})", "invalid type: null, expected variant identifier"},
      {R"({"user": "local", "command": {"cmd": {"vaultLock": null}}})",
       "invalid type: map, expected variant identifier"},
      {R"({"user": "local", "command": {"cmd": "VaultStatus"}})", unknown("VaultStatus")},
      {R"({"user": "local", "command": {"cmd": "vaultstatus"}})", unknown("vaultstatus")},
      {R"({"user": "local", "command": {"cmd": ""}})", unknown("")},
      {R"({"user": "local", "command": {"id": 1}})", "missing field `cmd`"},
      {R"({"user": "local", "command": {}})", "missing field `cmd`"},
      {R"({"user": "local", "command": []})", "missing field `cmd`"},
      {R"({"user": "local", "command": [7]})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"user": "local", "command": ["nope", 1, 2]})", unknown("nope")},
      {R"({"user": "local", "command": "vaultLock"})",
       R"(invalid type: string "vaultLock", expected internally tagged enum Command)"},
      {R"({"user": "local", "command": null})", "invalid type: null, expected internally tagged enum Command"},
      {R"({"user": "local", "command": true})",
       "invalid type: boolean `true`, expected internally tagged enum Command"},
      // The name is judged when `cmd` is met, before any field is read.
      {R"({"user": "local", "command": {"id": "bad", "cmd": "nope"}})", unknown("nope")},
      // A method without fields in the positional form stands alone.
      {R"({"user": "local", "command": ["vaultLock", 1]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"user": "local", "command": ["listTree", null, null]})",
       "invalid length 2, expected 0 elements in sequence"},
      // A method with fields in the positional form: one element per field.
      {R"({"user": "local", "command": ["vaultInitialize"]})",
       "invalid length 0, expected struct variant Command::VaultInitialize with 1 element"},
      {R"({"user": "local", "command": ["vaultInitialize", "a", "b"]})",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"user": "local", "command": ["updateHost", "$ID"]})",
       "invalid length 1, expected struct variant Command::UpdateHost with 2 elements"},
      {R"({"user": "local", "command": ["deleteHost", "$ID", 1, 2]})",
       "invalid length 3, expected 1 element in sequence"},
      {R"({"user": "local", "command": ["deleteGroup", "$ID", true, false]})",
       "invalid length 3, expected 2 elements in sequence"},
      // Values of the wrong kind; of several, the one under the key that
      // comes first in byte order (`id` before `input`, `index` before
      // `node`), whatever the declaration order.
      {R"({"user": "local", "command": {"cmd": "updateHost", "input": 5, "id": "abc"}})",
       "UUID parsing failed: invalid length: found 3"},
      {R"({"user": "local", "command": {"cmd": "moveNode", "node": 5, "index": -1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"user": "local", "command": {"cmd": "moveNode", "node": 5, "index": 0}})",
       "invalid type: integer `5`, expected adjacently tagged enum NodeRef"},
      {R"({"user": "local", "command": {"cmd": "moveNode", "node": {"kind": "group", "id": "$ID"}, "index": 1.0}})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"user": "local", "command": {"cmd": "deleteGroup", "id": "$ID", "recursive": "yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"user": "local", "command": {"cmd": "deleteHost", "id": 42}})",
       "invalid type: integer `42`, expected a formatted UUID string"},
      // A failure inside the positional form is the field's own.
      {R"({"user": "local", "command": ["deleteHost", "x"]})",
       "UUID parsing failed: invalid character: found `x` at 1"},
      {R"({"user": "local", "command": ["deleteGroup", "$ID", null]})", "invalid type: null, expected a boolean"},
  };
  for (const Refused& c : cases) {
    const std::string text = with_ids(c.request);
    SCOPED_TRACE(text);
    auto request = decode_text(text);
    ASSERT_FALSE(request) << "decoded " << method_name(request->command.method());
    EXPECT_EQ(request.error(), c.failure);
  }
}

TEST(ApiEnvelope, FailureTextOfTheApiCommand) {
  auto request = decode_text(R"({"user": "local"})");
  ASSERT_FALSE(request);
  EXPECT_EQ(decode_failure_text(request.error()), "invalid args `request` for command `api`: missing field `command`");
}

TEST(ApiMethods, NamesAreFoundExactly) {
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    const auto method = static_cast<Method>(i);
    EXPECT_EQ(find_method(method_name(method)), method) << method_name(method);
  }
  for (const std::string_view name :
       {"", "VaultStatus", "vaultstatus", "vaultStatus ", "vault", "zzz", "vaultKeystoreX"}) {
    EXPECT_EQ(find_method(name), std::nullopt) << name;
  }
}

// Every name in the list decodes as itself: a method without fields gives
// its command, one with fields is read as that method and then wants its
// elements. None is refused like a name that is not in the list.
TEST(ApiMethods, EveryNameDecodesAsItself) {
  const std::set<Method> without_fields = {Method::VaultStatus,      Method::VaultLock,        Method::Activity,
                                           Method::ListTree,         Method::ClearActivity,    Method::ListCredentials,
                                           Method::ListProfiles,     Method::ListKnownHosts,   Method::GetSettings,
                                           Method::VaultHelloStatus, Method::VaultHelloUnlock, Method::VaultKeystore};
  const std::set<Method> with_fields = {
      Method::VaultInitialize,  Method::VaultUnlock,         Method::VaultSetPassword, Method::CreateGroup,
      Method::UpdateGroup,      Method::DeleteGroup,         Method::CreateHost,       Method::UpdateHost,
      Method::DuplicateHost,    Method::DeleteHost,          Method::MoveNode,         Method::GetEffectiveHost,
      Method::ListAccounts,     Method::ListHostAccounts,    Method::CreateAccount,    Method::UpdateAccount,
      Method::DeleteAccount,    Method::ListActivity,        Method::CreateCredential, Method::UpdateCredential,
      Method::DeleteCredential, Method::SaveProfile,         Method::DeleteProfile,    Method::DeleteKnownHost,
      Method::ImportKnownHosts, Method::ImportOpenSshConfig, Method::UpdateSettings,   Method::SetNotes,
      Method::VaultHelloEnable, Method::VaultHelloDisable};
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    const auto method = static_cast<Method>(i);
    const std::string name(method_name(method));
    SCOPED_TRACE(name);
    std::string type_form = name;
    type_form[0] = static_cast<char>(type_form[0] - 'a' + 'A');
    const std::string wants_fields = "invalid length 0, expected struct variant Command::" + type_form + " with ";
    auto command = decode_command(R"([")" + name + R"("])");
    if (without_fields.contains(method)) {
      ASSERT_TRUE(command) << command.error();
      EXPECT_EQ(command->method(), method);
    } else if (with_fields.contains(method)) {
      ASSERT_FALSE(command);
      EXPECT_EQ(command.error().rfind(wants_fields, 0), 0u) << command.error();
    } else if (command) {
      EXPECT_EQ(command->method(), method);
    } else {
      // Every method is served, so none may be refused as a name the list
      // does not hold: without its fields it can only want them.
      EXPECT_EQ(command.error().rfind(wants_fields, 0), 0u) << command.error();
    }
  }
}

}  // namespace
}  // namespace qor::api::test
