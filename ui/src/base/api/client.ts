// The engine's methods as functions: each builds its request (the method
// name, then its fields in the engine's order), names the reply kind it
// expects, and resolves to the reply's value. Methods join this table with
// the views that use them.

import { apiRequest } from './request';
import type {
  Account,
  AccountInput,
  AgentKey,
  AppSettings,
  CredentialInput,
  CredentialRecord,
  EffectiveHost,
  Group,
  GroupInput,
  HelloStatus,
  Host,
  HostInput,
  ImportReport,
  KeystoreInfo,
  KnownHostRecord,
  NodeRef,
  PendingPrompt,
  PromptResponse,
  TestConnectionResult,
  Tree,
  VaultStatus,
} from './types';
import type { HighlightSet, TerminalProfile } from './types';

export const api = {
  vaultStatus: () => apiRequest<VaultStatus>({ cmd: 'vaultStatus' }, 'vaultStatus'),
  // `password` null: the system keyring protects the vault instead.
  vaultInitialize: (password: string | null) =>
    apiRequest<VaultStatus>({ cmd: 'vaultInitialize', password }, 'vaultStatus'),
  vaultUnlock: (password: string | null) => apiRequest<VaultStatus>({ cmd: 'vaultUnlock', password }, 'vaultStatus'),
  vaultLock: () => apiRequest<VaultStatus>({ cmd: 'vaultLock' }, 'vaultStatus'),
  vaultSetPassword: (current: string | null, next: string | null) =>
    apiRequest<VaultStatus>({ cmd: 'vaultSetPassword', current, new: next }, 'vaultStatus'),
  vaultKeystore: () => apiRequest<KeystoreInfo>({ cmd: 'vaultKeystore' }, 'keystore'),
  vaultHelloStatus: () => apiRequest<HelloStatus>({ cmd: 'vaultHelloStatus' }, 'helloStatus'),
  vaultHelloUnlock: () => apiRequest<VaultStatus>({ cmd: 'vaultHelloUnlock' }, 'vaultStatus'),
  activity: () => apiRequest<void>({ cmd: 'activity' }, 'unit'),

  listTree: () => apiRequest<Tree>({ cmd: 'listTree' }, 'tree'),
  createGroup: (input: GroupInput) => apiRequest<Group>({ cmd: 'createGroup', input }, 'group'),
  updateGroup: (id: string, input: GroupInput) => apiRequest<Group>({ cmd: 'updateGroup', id, input }, 'group'),
  deleteGroup: (id: string, recursive: boolean) => apiRequest<void>({ cmd: 'deleteGroup', id, recursive }, 'unit'),
  createHost: (input: HostInput) => apiRequest<Host>({ cmd: 'createHost', input }, 'host'),
  updateHost: (id: string, input: HostInput) => apiRequest<Host>({ cmd: 'updateHost', id, input }, 'host'),
  duplicateHost: (id: string) => apiRequest<Host>({ cmd: 'duplicateHost', id }, 'host'),
  deleteHost: (id: string) => apiRequest<void>({ cmd: 'deleteHost', id }, 'unit'),
  // `parent` null: the top level.
  moveNode: (node: NodeRef, parent: string | null, index: number) =>
    apiRequest<void>({ cmd: 'moveNode', node, parent, index }, 'unit'),
  getEffectiveHost: (id: string) => apiRequest<EffectiveHost>({ cmd: 'getEffectiveHost', id }, 'effectiveHost'),
  // `owner` null: every account of the inventory.
  listAccounts: (owner: NodeRef | null) => apiRequest<Account[]>({ cmd: 'listAccounts', owner }, 'accounts'),
  createAccount: (input: AccountInput) => apiRequest<Account>({ cmd: 'createAccount', input }, 'account'),
  updateAccount: (id: string, input: AccountInput) => apiRequest<Account>({ cmd: 'updateAccount', id, input }, 'account'),
  deleteAccount: (id: string) => apiRequest<void>({ cmd: 'deleteAccount', id }, 'unit'),

  listCredentials: () => apiRequest<CredentialRecord[]>({ cmd: 'listCredentials' }, 'credentials'),
  createCredential: (input: CredentialInput) =>
    apiRequest<CredentialRecord>({ cmd: 'createCredential', input }, 'credential'),
  updateCredential: (id: string, input: CredentialInput) =>
    apiRequest<CredentialRecord>({ cmd: 'updateCredential', id, input }, 'credential'),
  deleteCredential: (id: string) => apiRequest<void>({ cmd: 'deleteCredential', id }, 'unit'),
  listAgentKeys: () => apiRequest<AgentKey[]>({ cmd: 'listAgentKeys' }, 'agentKeys'),
  listProfiles: () => apiRequest<TerminalProfile[]>({ cmd: 'listProfiles' }, 'profiles'),
  listKnownHosts: () => apiRequest<KnownHostRecord[]>({ cmd: 'listKnownHosts' }, 'knownHosts'),
  deleteKnownHost: (id: string) => apiRequest<void>({ cmd: 'deleteKnownHost', id }, 'unit'),
  // `path` null: the engine's default known_hosts file.
  importKnownHosts: (path: string | null) =>
    apiRequest<ImportReport>({ cmd: 'importKnownHosts', path }, 'importReport'),
  getSettings: () => apiRequest<AppSettings>({ cmd: 'getSettings' }, 'settings'),
  updateSettings: (settings: AppSettings) => apiRequest<AppSettings>({ cmd: 'updateSettings', settings }, 'settings'),
  listHighlightSets: () => apiRequest<HighlightSet[]>({ cmd: 'listHighlightSets' }, 'highlightSets'),

  testConnection: (input: HostInput, origin: string | null) =>
    apiRequest<TestConnectionResult>({ cmd: 'testConnection', input, origin }, 'testConnection'),
  respondPrompt: (id: string, response: PromptResponse) =>
    apiRequest<void>({ cmd: 'respondPrompt', id, response }, 'unit'),
  listPendingPrompts: () => apiRequest<PendingPrompt[]>({ cmd: 'listPendingPrompts' }, 'pendingPrompts'),
  setNotes: (node: NodeRef, notes: string | null) => apiRequest<void>({ cmd: 'setNotes', node, notes }, 'unit'),
};

export type Api = typeof api;
