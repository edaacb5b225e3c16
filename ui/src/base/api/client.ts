// The engine's methods as functions: each builds its request (the method
// name, then its fields in the engine's order), names the reply kind it
// expects, and resolves to the reply's value. These are the calls of the
// shared stores and services; each feature keeps its own calls in its
// folder's api.ts.

import { apiRequest } from './request';
import type {
  Account,
  AppSettings,
  CredentialRecord,
  HostAccountView,
  KnownHostRecord,
  NodeRef,
  Tree,
  VaultStatus,
  HighlightSet,
  TerminalProfile,
} from './types';

export const api = {
  vaultStatus: () => apiRequest<VaultStatus>({ cmd: 'vaultStatus' }, 'vaultStatus'),
  vaultLock: () => apiRequest<VaultStatus>({ cmd: 'vaultLock' }, 'vaultStatus'),
  activity: () => apiRequest<void>({ cmd: 'activity' }, 'unit'),

  listTree: () => apiRequest<Tree>({ cmd: 'listTree' }, 'tree'),
  // `owner` null: every account of the inventory.
  listAccounts: (owner: NodeRef | null) => apiRequest<Account[]>({ cmd: 'listAccounts', owner }, 'accounts'),
  listHostAccounts: (hostId: string) => apiRequest<HostAccountView[]>({ cmd: 'listHostAccounts', hostId }, 'effectiveAccounts'),

  listCredentials: () => apiRequest<CredentialRecord[]>({ cmd: 'listCredentials' }, 'credentials'),
  listProfiles: () => apiRequest<TerminalProfile[]>({ cmd: 'listProfiles' }, 'profiles'),
  listKnownHosts: () => apiRequest<KnownHostRecord[]>({ cmd: 'listKnownHosts' }, 'knownHosts'),
  getSettings: () => apiRequest<AppSettings>({ cmd: 'getSettings' }, 'settings'),
  updateSettings: (settings: AppSettings) => apiRequest<AppSettings>({ cmd: 'updateSettings', settings }, 'settings'),
  listHighlightSets: () => apiRequest<HighlightSet[]>({ cmd: 'listHighlightSets' }, 'highlightSets'),
};

export type Api = typeof api;
