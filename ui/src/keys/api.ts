// Engine methods of key management.

import { apiRequest } from '../base/api/request';
import type { CredentialRecord, Host } from '../base/api/types';
import type { CredentialHealth, KeyDeployment, KeyOperation, KeyTarget } from './types';

export const keysApi = {
  generateKey: (label: string, keyType: 'ed25519' | 'rsa', comment: string | null) =>
    apiRequest<CredentialRecord>({ cmd: 'generateKey', input: { label, keyType, comment } }, 'credential'),
  getPublicKey: (id: string) => apiRequest<string>({ cmd: 'getPublicKey', id }, 'publicKey'),
  exportKey: (id: string, path: string, passphrase: string) => apiRequest<void>({ cmd: 'exportKey', id, path, passphrase }, 'unit'),
  deployKey: (operationId: string, credentialId: string, targets: KeyTarget[], origin: string | null) =>
    apiRequest<KeyOperation>({ cmd: 'deployKey', input: { operationId, credentialId, targets, origin } }, 'keyOperation'),
  rotateKey: (operationId: string, credentialId: string, origin: string | null) =>
    apiRequest<KeyOperation>({ cmd: 'rotateKey', input: { operationId, credentialId, origin } }, 'keyOperation'),
  setPasswordLogin: (hostId: string, accountId: string | null, enabled: boolean, origin: string | null) =>
    apiRequest<Host>({ cmd: 'setPasswordLogin', input: { hostId, accountId, enabled, origin } }, 'host'),
  // Either filter null: the deployments of every credential or host.
  listKeyDeployments: (credentialId: string | null, hostId: string | null) =>
    apiRequest<KeyDeployment[]>({ cmd: 'listKeyDeployments', credentialId, hostId }, 'keyDeployments'),
  getCredentialHealth: () => apiRequest<CredentialHealth>({ cmd: 'getCredentialHealth' }, 'credentialHealth'),
};
