// Engine methods of the vault: setting it up, unlocking it, its app
// password, its keystore and Windows Hello.

import { apiRequest } from '../base/api/request';
import type { VaultStatus } from '../base/api/types';
import type { HelloStatus, KeystoreInfo } from './types';

export const vaultApi = {
  // `password` null: the system keyring protects the vault instead.
  vaultInitialize: (password: string | null) =>
    apiRequest<VaultStatus>({ cmd: 'vaultInitialize', password }, 'vaultStatus'),
  vaultUnlock: (password: string | null) => apiRequest<VaultStatus>({ cmd: 'vaultUnlock', password }, 'vaultStatus'),
  vaultSetPassword: (current: string | null, next: string | null) =>
    apiRequest<VaultStatus>({ cmd: 'vaultSetPassword', current, new: next }, 'vaultStatus'),
  vaultKeystore: () => apiRequest<KeystoreInfo>({ cmd: 'vaultKeystore' }, 'keystore'),
  vaultHelloStatus: () => apiRequest<HelloStatus>({ cmd: 'vaultHelloStatus' }, 'helloStatus'),
  // Both need the app password; they answer with the status that follows.
  vaultHelloEnable: (password: string) => apiRequest<HelloStatus>({ cmd: 'vaultHelloEnable', password }, 'helloStatus'),
  vaultHelloDisable: (password: string) => apiRequest<HelloStatus>({ cmd: 'vaultHelloDisable', password }, 'helloStatus'),
  vaultHelloUnlock: () => apiRequest<VaultStatus>({ cmd: 'vaultHelloUnlock' }, 'vaultStatus'),
};
