// Engine methods of the host, group, account and credential editors.

import { apiRequest } from '../base/api/request';
import type { Account, CredentialRecord, Group, Host } from '../base/api/types';
import type { AccountInput, AgentKey, CredentialInput, EffectiveHost, GroupInput, HostInput, TestConnectionResult } from './types';

export const editorsApi = {
  createGroup: (input: GroupInput) => apiRequest<Group>({ cmd: 'createGroup', input }, 'group'),
  updateGroup: (id: string, input: GroupInput) => apiRequest<Group>({ cmd: 'updateGroup', id, input }, 'group'),
  createHost: (input: HostInput) => apiRequest<Host>({ cmd: 'createHost', input }, 'host'),
  updateHost: (id: string, input: HostInput) => apiRequest<Host>({ cmd: 'updateHost', id, input }, 'host'),
  getEffectiveHost: (id: string) => apiRequest<EffectiveHost>({ cmd: 'getEffectiveHost', id }, 'effectiveHost'),
  createAccount: (input: AccountInput) => apiRequest<Account>({ cmd: 'createAccount', input }, 'account'),
  updateAccount: (id: string, input: AccountInput) => apiRequest<Account>({ cmd: 'updateAccount', id, input }, 'account'),
  deleteAccount: (id: string) => apiRequest<void>({ cmd: 'deleteAccount', id }, 'unit'),
  createCredential: (input: CredentialInput) =>
    apiRequest<CredentialRecord>({ cmd: 'createCredential', input }, 'credential'),
  updateCredential: (id: string, input: CredentialInput) =>
    apiRequest<CredentialRecord>({ cmd: 'updateCredential', id, input }, 'credential'),
  deleteCredential: (id: string) => apiRequest<void>({ cmd: 'deleteCredential', id }, 'unit'),
  listAgentKeys: () => apiRequest<AgentKey[]>({ cmd: 'listAgentKeys' }, 'agentKeys'),

  testConnection: (input: HostInput, origin: string | null) =>
    apiRequest<TestConnectionResult>({ cmd: 'testConnection', input, origin }, 'testConnection'),
};
