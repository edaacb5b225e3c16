#pragma once

// The request methods of the `api` command, in their fixed order. The order
// is part of the interface: the "unknown variant" text lists the names in it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::api {

enum class Method : std::uint8_t {
  VaultStatus, VaultInitialize, VaultUnlock, VaultLock, VaultSetPassword, Activity, ListTree, CreateGroup,
  UpdateGroup, DeleteGroup, CreateHost, UpdateHost, DuplicateHost, DeleteHost, MoveNode, GetEffectiveHost,
  ListAccounts, ListHostAccounts, CreateAccount, UpdateAccount, DeleteAccount, ListActivity, ClearActivity,
  ListCredentials, CreateCredential, UpdateCredential, DeleteCredential, ListAgentKeys, GenerateKey,
  GetPublicKey, ExportKey, ListKeyDeployments, DeployKey, RotateKey, SetPasswordLogin, GetCredentialHealth,
  PreviewAdminSetup, SetUpAdminAccount, SendAccountPassword, ListProfiles, SaveProfile, DeleteProfile,
  ListKnownHosts, DeleteKnownHost, ImportKnownHosts, ImportOpenSshConfig, GetSettings, UpdateSettings,
  OpenSession, DuplicateSession, CloseSession, ReconnectSession, ListSessions, SessionInput, ResizeSession,
  SetSessionPaused, TestConnection, RespondPrompt, SftpOpen, SftpClose, ListSftp, FsList, FsStat, FsHome,
  FsMkdir, FsCreateFile, FsRename, FsDelete, FsChmod, FsChown, TransferEnqueue, ListTransfers, TransferPause,
  TransferResume, TransferCancel, TransferRetry, TransfersClearFinished, ListBookmarks, SaveBookmarks,
  RemoteEditStart, RemoteEditStop, EnableShellIntegration, ListForwards, SaveForward, DeleteForward,
  StartForward, StopForward, ListActiveForwards, ListHighlightSets, SaveHighlightSet, DeleteHighlightSet,
  MetricsSubscribe, GetMetrics, MetricsRefresh, ListDashboards, SaveDashboard, DeleteDashboard, ListClips,
  SaveClip, CaptureClip, DeleteClip, RestoreClip, ClearRecentClips, ReorderClips, SendText, ListSyncPairs,
  SaveSyncPair, DeleteSyncPair, ListSyncStatus, SyncNow, SyncApprove, SyncDismiss, SyncLog, SetSyncPaused,
  ExportBackup, InspectBackup, PreviewImport, ImportBackup, GetBackupStatus, SetBackupSchedule,
  SetBackupPassphrase, RunBackupNow, SetNotes, PreviewHostImport, ImportHosts, SaveHostImportTemplate,
  CheckDiscoveryTargets, DiscoverHosts, CancelDiscovery, AddDiscoveredHosts, GetHealth, CheckCertificates,
  PreviewFleetRun, StartFleetRun, CancelFleetRun, ListFleetRuns, GetFleetRun, GetFleetOutput, RerunFleetRun,
  DeleteFleetRun, SaveFleetOutput, GetShellIntegrationInfo, ListHostUpdates, CheckUpdates, GetPendingUpdates,
  PreviewUpdateRun, StartUpdateRun, GetUpdateSettings, SetUpdateSettings, VaultHelloStatus, VaultHelloEnable,
  VaultHelloDisable, VaultHelloUnlock, ReportWindowLayout, ListWorkspaces, SaveWorkspace, RenameWorkspace,
  DeleteWorkspace, OpenWorkspace, TakeLaunchWorkspace, GetWorkspaceSettings, SetWorkspaceSettings,
  GetSessionLogSettings, SetSessionLogSettings, GetSessionLogging, SetSessionLogging, SetSessionLogActive,
  ListPendingPrompts, VaultKeystore, FsReadLink,
};

inline constexpr std::size_t kMethodCount = 170;

inline constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
    "vaultStatus", "vaultInitialize", "vaultUnlock", "vaultLock", "vaultSetPassword", "activity", "listTree",
    "createGroup", "updateGroup", "deleteGroup", "createHost", "updateHost", "duplicateHost", "deleteHost",
    "moveNode", "getEffectiveHost", "listAccounts", "listHostAccounts", "createAccount", "updateAccount",
    "deleteAccount", "listActivity", "clearActivity", "listCredentials", "createCredential",
    "updateCredential", "deleteCredential", "listAgentKeys", "generateKey", "getPublicKey", "exportKey",
    "listKeyDeployments", "deployKey", "rotateKey", "setPasswordLogin", "getCredentialHealth",
    "previewAdminSetup", "setUpAdminAccount", "sendAccountPassword", "listProfiles", "saveProfile",
    "deleteProfile", "listKnownHosts", "deleteKnownHost", "importKnownHosts", "importOpenSshConfig",
    "getSettings", "updateSettings", "openSession", "duplicateSession", "closeSession", "reconnectSession",
    "listSessions", "sessionInput", "resizeSession", "setSessionPaused", "testConnection", "respondPrompt",
    "sftpOpen", "sftpClose", "listSftp", "fsList", "fsStat", "fsHome", "fsMkdir", "fsCreateFile", "fsRename",
    "fsDelete", "fsChmod", "fsChown", "transferEnqueue", "listTransfers", "transferPause", "transferResume",
    "transferCancel", "transferRetry", "transfersClearFinished", "listBookmarks", "saveBookmarks",
    "remoteEditStart", "remoteEditStop", "enableShellIntegration", "listForwards", "saveForward",
    "deleteForward", "startForward", "stopForward", "listActiveForwards", "listHighlightSets",
    "saveHighlightSet", "deleteHighlightSet", "metricsSubscribe", "getMetrics", "metricsRefresh",
    "listDashboards", "saveDashboard", "deleteDashboard", "listClips", "saveClip", "captureClip",
    "deleteClip", "restoreClip", "clearRecentClips", "reorderClips", "sendText", "listSyncPairs",
    "saveSyncPair", "deleteSyncPair", "listSyncStatus", "syncNow", "syncApprove", "syncDismiss", "syncLog",
    "setSyncPaused", "exportBackup", "inspectBackup", "previewImport", "importBackup", "getBackupStatus",
    "setBackupSchedule", "setBackupPassphrase", "runBackupNow", "setNotes", "previewHostImport",
    "importHosts", "saveHostImportTemplate", "checkDiscoveryTargets", "discoverHosts", "cancelDiscovery",
    "addDiscoveredHosts", "getHealth", "checkCertificates", "previewFleetRun", "startFleetRun",
    "cancelFleetRun", "listFleetRuns", "getFleetRun", "getFleetOutput", "rerunFleetRun", "deleteFleetRun",
    "saveFleetOutput", "getShellIntegrationInfo", "listHostUpdates", "checkUpdates", "getPendingUpdates",
    "previewUpdateRun", "startUpdateRun", "getUpdateSettings", "setUpdateSettings", "vaultHelloStatus",
    "vaultHelloEnable", "vaultHelloDisable", "vaultHelloUnlock", "reportWindowLayout", "listWorkspaces",
    "saveWorkspace", "renameWorkspace", "deleteWorkspace", "openWorkspace", "takeLaunchWorkspace",
    "getWorkspaceSettings", "setWorkspaceSettings", "getSessionLogSettings", "setSessionLogSettings",
    "getSessionLogging", "setSessionLogging", "setSessionLogActive", "listPendingPrompts", "vaultKeystore",
    "fsReadLink",
};

constexpr std::string_view method_name(Method method) { return kMethodNames[static_cast<std::size_t>(method)]; }

// The method a `cmd` value names, matched exactly (case included).
std::optional<Method> find_method(std::string_view name);

}  // namespace qor::api
