import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';

let bridge: FakeBridge;
let store: typeof import('./admin_store');
let routes: typeof import('./routes');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

const preview = (hostId: string, error: string | null) => ({
  hostId, hostName: hostId, accountId: null, actingUsername: 'ops', adminUsername: 'qadmin', error,
  notes: [], allowed: ['ALL'], rulePath: null, ruleText: null, steps: [], windows: false,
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
  store = await import('./admin_store');
  routes = await import('./routes');
});

afterEach(() => vi.unstubAllGlobals());

describe('an admin setup', () => {
  it('previews, runs only the accepted hosts, follows progress and ends with the reply', async () => {
    store.openAdminSetup(['h1', 'h2']);
    store.setForm({ username: ' qadmin ', rule: 'restricted' });
    answer = (req) => (req.cmd === 'previewAdminSetup' ? { kind: 'adminPreview', value: { hosts: [preview('h1', null), preview('h2', 'No sudo')] } } : { kind: 'unit' });
    await store.previewAdminSetup();
    expect(store.adminStore.getState().stage).toBe('preview');
    const asked = sent.find((r) => r.cmd === 'previewAdminSetup') as unknown as { input: Record<string, unknown> };
    expect(asked.input).toMatchObject({ username: ' qadmin ', rule: 'restricted', existingUser: false, origin: 'main' });

    let finish: (value: unknown) => void = () => undefined;
    answer = (req) => (req.cmd === 'setUpAdminAccount' ? new Promise((resolve) => (finish = resolve)) : { kind: 'unit' });
    const running = store.confirmAdminSetup();
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'setUpAdminAccount')).toBe(true));
    const run = sent.find((r) => r.cmd === 'setUpAdminAccount') as unknown as { input: { operationId: string; targets: unknown[] } };
    expect(run.input.targets).toEqual([{ hostId: 'h1', accountId: null }]);
    const progress = routes.adminRoutes().adminSetupProgress!;
    const record = { ...preview('h1', null), status: 'working', message: 'Getting root with sudo', log: [], adminAccountId: null, credentialId: null };
    progress.apply({ operationId: 'someone-else', result: { ...record, hostId: 'h9' } }, {} as never);
    progress.apply({ operationId: run.input.operationId, result: record }, {} as never);
    expect(store.adminStore.getState().results.map((r) => r.status)).toEqual(['working']);
    store.closeAdminSetup();
    expect(store.adminStore.getState().hostIds).toEqual(['h1', 'h2']);
    finish({ kind: 'adminSetup', value: { operationId: run.input.operationId, results: [{ ...record, status: 'created', message: 'Created qadmin' }] } });
    await running;
    expect(store.adminStore.getState().stage).toBe('done');
    expect(store.adminStore.getState().results[0]?.status).toBe('created');
  });

  it('shows a refused input on the form', async () => {
    store.openAdminSetup(['h1']);
    answer = () => {
      throw { code: 'invalidInput', message: 'root cannot be set up as an admin account' };
    };
    await store.previewAdminSetup();
    expect(store.adminStore.getState().stage).toBe('form');
    expect(store.adminStore.getState().error).toContain('root cannot be set up');
  });
});
