import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';
import type { KeyHostResult } from './types';

let bridge: FakeBridge;
let store: typeof import('./keys_store');
let caption: typeof import('../base/prompt_caption');
let routes: typeof import('./routes');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

const login = (status: KeyHostResult['status'], hostId = 'h1'): KeyHostResult => ({
  hostId,
  hostName: hostId === 'h1' ? 'web' : 'db',
  accountId: null,
  accountLabel: null,
  username: 'root',
  status,
  message: null,
});

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  answer = () => ({ kind: 'unit' });
  sent = bridge.answerApi((req) => answer(req));
  const env = await import('../base/api/env');
  env.setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  await (await import('../base/api/platform')).initPlatform();
  store = await import('./keys_store');
  caption = await import('../base/prompt_caption');
  routes = await import('./routes');
});

afterEach(() => vi.unstubAllGlobals());

describe('a deployment', () => {
  it('shows each login as its progress comes and ends with the reply', async () => {
    let finish: (value: unknown) => void = () => undefined;
    answer = (req) =>
      req.cmd === 'deployKey' ? new Promise((resolve) => (finish = resolve)) : req.cmd === 'listCredentials' ? { kind: 'credentials', value: [] } : { kind: 'unit' };
    const running = store.deployKey('k1', [{ hostId: 'h1', accountId: null }, { hostId: 'h2', accountId: null }]);
    const op = store.keysStore.getState().op;
    expect(op?.done).toBe(false);
    const captions = () => caption.promptCaptionStore.getState().running.map((r) => r.caption);
    // Sudo and login questions the install raises are captioned by it.
    expect([op?.title, captions()]).toEqual(['Installing the key', ['Installing the key']]);
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'deployKey')).toBe(true));
    const request = sent.find((r) => r.cmd === 'deployKey') as unknown as { input: Record<string, unknown> };
    expect(request.input).toMatchObject({ operationId: op?.id, credentialId: 'k1', origin: 'main' });

    const progress = routes.keyRoutes().keyOperationProgress!;
    const deliver = (operationId: string, result: KeyHostResult) =>
      progress.apply({ operationId, result }, {} as never);
    deliver(op!.id, login('waiting'));
    deliver(op!.id, login('waiting', 'h2'));
    deliver(op!.id, login('working'));
    deliver('another operation', login('failed'));
    expect(store.keysStore.getState().op?.results.map((r) => r.status)).toEqual(['working', 'waiting']);

    // A second one waits for the first to end.
    await store.rotateKey('k1');
    expect(sent.filter((r) => r.cmd === 'rotateKey')).toHaveLength(0);

    finish({ kind: 'keyOperation', value: { operationId: op!.id, kind: 'deploy', credentialId: 'k1', oldCredentialId: null, results: [login('deployed'), login('verifyFailed', 'h2')] } });
    await running;
    const done = store.keysStore.getState().op;
    expect(done?.done).toBe(true);
    expect(done?.results.map((r) => r.status)).toEqual(['deployed', 'verifyFailed']);
    expect([done?.title, captions()]).toEqual(['Finished installing the key', []]);
  });

  it('keeps the error of a refused request', async () => {
    answer = (req) => {
      if (req.cmd === 'rotateKey') throw { code: 'invalidInput', message: 'no host or account uses "k", so there is nothing to rotate' };
      return { kind: 'credentials', value: [] };
    };
    await store.rotateKey('k1');
    expect(store.keysStore.getState().op).toMatchObject({ done: true, title: 'Finished rotating the key', error: 'no host or account uses "k", so there is nothing to rotate' });
    expect(caption.promptCaptionStore.getState().running).toEqual([]);
  });
});

describe('export', () => {
  const credential = { id: 'k1', label: 'deploy key' } as never;

  it('checks the passphrase before asking where, and does nothing when the picker is cancelled', async () => {
    expect(await store.exportKey(credential, 'short', 'short', 'deploy_key')).toBe('Use a passphrase of at least 8 characters.');
    expect(bridge.calls.some((c) => c.command === 'plugin:dialog|save')).toBe(false);
    bridge.answer('plugin:dialog|save', () => null);
    expect(await store.exportKey(credential, 'long enough', 'long enough', 'deploy_key')).toBeNull();
    expect(sent.some((r) => r.cmd === 'exportKey')).toBe(false);
  });

  it('writes where the user chose', async () => {
    bridge.answer('plugin:dialog|save', (args) => {
      expect(args).toMatchObject({ options: { title: 'Export deploy key', defaultPath: 'deploy_key' } });
      return '/home/u/deploy_key';
    });
    store.keysStore.setState({ exportId: 'k1' });
    expect(await store.exportKey(credential, 'long enough', 'long enough', 'deploy_key')).toBeNull();
    expect(sent.find((r) => r.cmd === 'exportKey')).toMatchObject({ id: 'k1', path: '/home/u/deploy_key', passphrase: 'long enough' });
    expect(store.keysStore.getState().exportId).toBeNull();
  });
});

describe('password login', () => {
  it('keeps the dialog open with the engine sentence when the switch fails', async () => {
    answer = () => {
      throw { code: 'connection', message: 'connection error: sshd still offers password login after the reload; the change was undone and password login is back on' };
    };
    store.keysStore.setState({ passwordLogin: { hostId: 'h1', enable: false } });
    const error = await store.switchPasswordLogin('h1', false);
    expect(error).toContain('sshd still offers password login');
    expect(sent.at(-1)).toMatchObject({ cmd: 'setPasswordLogin', input: { hostId: 'h1', accountId: null, enabled: false, origin: 'main' } });
    expect(store.keysStore.getState().passwordLogin).not.toBeNull();
  });
});
