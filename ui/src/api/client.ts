// The engine's methods as functions: each builds its request (the method
// name, then its fields in the engine's order), names the reply kind it
// expects, and resolves to the reply's value. Methods join this table with
// the views that use them.

import { apiRequest } from './request';
import type { KeystoreInfo, Tree, VaultStatus } from './types';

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
  activity: () => apiRequest<void>({ cmd: 'activity' }, 'unit'),
  listTree: () => apiRequest<Tree>({ cmd: 'listTree' }, 'tree'),
};

export type Api = typeof api;
