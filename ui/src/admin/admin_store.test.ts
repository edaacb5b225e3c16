import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';

let bridge: FakeBridge;
let store: typeof import('./admin_store');
let routes: typeof import('./routes');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

const preview = (hostId: string, error: string | null, accountId: string | null = null) => ({
  hostId, hostName: hostId, accountId, actingUsername: 'ops', adminUsername: 'qadmin', error,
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
    answer = (req) =>
      req.cmd === 'previewAdminSetup' ? { kind: 'adminPreview', value: { hosts: [preview('h1', null, 'a-ops'), preview('h2', 'No sudo', 'a-ops2')] } } : { kind: 'unit' };
    const targets = [{ hostId: 'h1', accountId: 'a-ops' }, { hostId: 'h2', accountId: 'a-ops2' }];
    await store.previewAdminSetup(targets);
    expect(store.adminStore.getState().stage).toBe('preview');
    const asked = sent.find((r) => r.cmd === 'previewAdminSetup') as unknown as { input: Record<string, unknown> };
    expect(asked.input).toMatchObject({ targets, username: ' qadmin ', rule: 'restricted', existingUser: false, origin: 'main' });

    let finish: (value: unknown) => void = () => undefined;
    answer = (req) => (req.cmd === 'setUpAdminAccount' ? new Promise((resolve) => (finish = resolve)) : { kind: 'unit' });
    const running = store.confirmAdminSetup();
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'setUpAdminAccount')).toBe(true));
    const run = sent.find((r) => r.cmd === 'setUpAdminAccount') as unknown as { input: { operationId: string; targets: unknown[] } };
    // The accepted host, as the account the preview read it with.
    expect(run.input.targets).toEqual([{ hostId: 'h1', accountId: 'a-ops' }]);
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

  it('opens with the default user name and the restricted rule', () => {
    store.openAdminSetup(['h1']);
    expect(store.adminStore.getState().form).toEqual({ account: '', username: 'qor-admin', existingUser: false, rule: 'restricted' });
  });

  it('shows a refused input on the form', async () => {
    store.openAdminSetup(['h1']);
    answer = () => {
      throw { code: 'invalidInput', message: 'choose at least one host' };
    };
    await store.previewAdminSetup([{ hostId: 'h1', accountId: null }]);
    expect(store.adminStore.getState().stage).toBe('form');
    expect(store.adminStore.getState().error).toBe('choose at least one host');
  });

  it.each<[string, string, Array<{ hostId: string; accountId: string | null }>, string | null, string | null]>([
    ['an empty name', '  ', [{ hostId: 'h1', accountId: null }], 'Enter a user name.', null],
    ['root', 'root', [{ hostId: 'h1', accountId: null }], 'Root cannot be set up as an admin account.', null],
    ['no host with the chosen account', 'qadmin', [], null, 'None of these hosts has that account.'],
  ])('asks the engine nothing for %s', async (_case, username, targets, nameError, error) => {
    store.openAdminSetup(['h1']);
    store.setForm({ username });
    await store.previewAdminSetup(targets);
    expect(sent.filter((r) => r.cmd === 'previewAdminSetup')).toEqual([]);
    expect(store.adminStore.getState()).toMatchObject({ stage: 'form', nameError, error });
  });
});
