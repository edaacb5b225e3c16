// Each engine method the interface calls, wherever its feature keeps it:
// the request it builds and the reply kind it insists on.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Api as SharedApi } from './base/api/client';
import type { ApiRequest } from './base/api/types';
import type { editorsApi } from './editors/api';
import type { knownHostsApi } from './known_hosts/api';
import type { notesApi } from './notes/api';
import type { promptsApi } from './prompts/api';
import { FakeBridge } from './test/fake_bridge';
import type { treeApi } from './tree/api';
import type { vaultApi } from './vault/api';

// The shared calls and each feature's own, as one table.
type Api = SharedApi &
  typeof vaultApi &
  typeof editorsApi &
  typeof treeApi &
  typeof knownHostsApi &
  typeof promptsApi &
  typeof notesApi;

let bridge: FakeBridge;
let api: Api;
let reply: unknown;
let sent: ApiRequest[];

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  sent = bridge.answerApi(() => reply);
  api = {
    ...(await import('./base/api/client')).api,
    ...(await import('./vault/api')).vaultApi,
    ...(await import('./editors/api')).editorsApi,
    ...(await import('./tree/api')).treeApi,
    ...(await import('./known_hosts/api')).knownHostsApi,
    ...(await import('./prompts/api')).promptsApi,
    ...(await import('./notes/api')).notesApi,
  };
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const unlocked = { state: 'unlocked', passwordSet: true };
const gid = '6f1c1a52-4c1e-4a43-9d0e-2b8f3a1d7e01';
const hid = '0b5d8e2a-1f3c-4e6a-8b7d-9c2e4f6a8b10';
const hostInput = {
  groupId: null,
  name: 'web-01',
  address: '10.0.0.5',
  port: 22,
  overrides: { username: null, credentialId: null, jumpHostId: null, profileId: null },
  tags: [],
  color: null,
  icon: null,
  startDirectory: null,
  monitoring: false,
  serviceLinks: [],
  notes: null,
  monitorAccountId: null,
};

// Function, its call, the request it must send (keys in order), the kind it
// expects and a value of that kind.
const methods: Array<[string, (api: Api) => Promise<unknown>, object, string, unknown]> = [
  ['vaultStatus', (a) => a.vaultStatus(), { cmd: 'vaultStatus' }, 'vaultStatus', unlocked],
  ['vaultInitialize', (a) => a.vaultInitialize('secret-pw'), { cmd: 'vaultInitialize', password: 'secret-pw' }, 'vaultStatus', unlocked],
  ['vaultInitialize keyring', (a) => a.vaultInitialize(null), { cmd: 'vaultInitialize', password: null }, 'vaultStatus', unlocked],
  ['vaultUnlock', (a) => a.vaultUnlock('pw'), { cmd: 'vaultUnlock', password: 'pw' }, 'vaultStatus', unlocked],
  ['vaultLock', (a) => a.vaultLock(), { cmd: 'vaultLock' }, 'vaultStatus', { state: 'locked', passwordRequired: true }],
  ['vaultSetPassword', (a) => a.vaultSetPassword('old', 'new-one'), { cmd: 'vaultSetPassword', current: 'old', new: 'new-one' }, 'vaultStatus', unlocked],
  ['vaultKeystore', (a) => a.vaultKeystore(), { cmd: 'vaultKeystore' }, 'keystore', { kind: 'secretService', available: true, reason: null }],
  ['listTree', (a) => a.listTree(), { cmd: 'listTree' }, 'tree', { groups: [], hosts: [] }],
  ['deleteGroup', (a) => a.deleteGroup(gid, false), { cmd: 'deleteGroup', id: gid, recursive: false }, 'unit', undefined],
  [
    'moveNode',
    (a) => a.moveNode({ kind: 'host', id: hid }, null, 3),
    { cmd: 'moveNode', node: { kind: 'host', id: hid }, parent: null, index: 3 },
    'unit',
    undefined,
  ],
  ['listAccounts', (a) => a.listAccounts(null), { cmd: 'listAccounts', owner: null }, 'accounts', []],
  ['updateCredential', (a) => a.updateCredential(gid, { label: 'db', secret: null }), { cmd: 'updateCredential', id: gid, input: { label: 'db', secret: null } }, 'credential', { id: gid }],
  ['importKnownHosts', (a) => a.importKnownHosts(null), { cmd: 'importKnownHosts', path: null }, 'importReport', { skipped: [] }],
  [
    'testConnection',
    (a) => a.testConnection(hostInput, 'main'),
    { cmd: 'testConnection', input: hostInput, origin: 'main' },
    'testConnection',
    { ok: true },
  ],
  [
    'respondPrompt',
    (a) => a.respondPrompt(hid, { kind: 'secret', value: null }),
    { cmd: 'respondPrompt', id: hid, response: { kind: 'secret', value: null } },
    'unit',
    undefined,
  ],
  ['setNotes', (a) => a.setNotes({ kind: 'group', id: gid }, null), { cmd: 'setNotes', node: { kind: 'group', id: gid }, notes: null }, 'unit', undefined],
];

describe('client methods', () => {
  it.each(methods)('%s builds its request and returns the value', async (_name, call, request, kind, value) => {
    reply = { kind, value };
    await expect(call(api)).resolves.toEqual(value);
    expect(JSON.stringify(sent)).toBe(JSON.stringify([request]));
  });

  it.each(methods)('%s refuses a reply of another kind', async (_name, call, request, kind) => {
    const other = kind === 'tree' ? 'vaultStatus' : 'tree';
    reply = { kind: other, value: {} };
    await expect(call(api)).rejects.toThrow(`unexpected response ${other} for ${(request as ApiRequest).cmd}`);
  });

  it('resolves a unit reply to undefined', async () => {
    reply = { kind: 'unit' };
    await expect(api.activity()).resolves.toBeUndefined();
    expect(sent).toEqual([{ cmd: 'activity' }]);
  });

  it('refuses a reply that is not a reply object', async () => {
    reply = null;
    await expect(api.listTree()).rejects.toThrow('unexpected response undefined for listTree');
  });

  it('passes the engine error on unchanged', async () => {
    const failure = { code: 'wrongPassword', message: 'wrong password' };
    bridge.answer('api', () => {
      throw failure;
    });
    await expect(api.vaultUnlock('nope')).rejects.toBe(failure);
  });
});
