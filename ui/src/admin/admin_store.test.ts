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
    expect(asked.input).toMatchObject({ targets, username: 'qadmin', rule: 'restricted', existingUser: false, origin: 'main' });

    let finish: (value: unknown) => void = () => undefined;
    answer = (req) => (req.cmd === 'setUpAdminAccount' ? new Promise((resolve) => (finish = resolve)) : { kind: 'unit' });
    const running = store.confirmAdminSetup();
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'setUpAdminAccount')).toBe(true));
    const run = sent.find((r) => r.cmd === 'setUpAdminAccount') as unknown as { input: { operationId: string; targets: unknown[] } };
    // The accepted host, as the account the preview read it with, under an id of its own.
    expect(run.input.targets).toEqual([{ hostId: 'h1', accountId: 'a-ops' }]);
    expect(run.input.operationId).not.toBe((asked.input as { operationId: string }).operationId);
    // The form is gone; the run is the current, visible operation.
    expect(store.adminStore.getState()).toMatchObject({ hostIds: null, op: { id: run.input.operationId, title: 'Setting up qadmin on h1', done: false, visible: true } });
    const progress = routes.adminRoutes().adminSetupProgress!;
    const record = { ...preview('h1', null), status: 'working', message: 'Getting root with sudo', log: [], adminAccountId: null, credentialId: null };
    progress.apply({ operationId: 'someone-else', result: { ...record, hostId: 'h9' } }, {} as never);
    progress.apply({ operationId: run.input.operationId, result: record }, {} as never);
    expect(store.adminStore.getState().op?.results.map((r) => r.status)).toEqual(['working']);
    const before = sent.length;
    finish({ kind: 'adminSetup', value: { operationId: run.input.operationId, results: [{ ...record, status: 'created', message: 'Created qadmin' }] } });
    await running;
    expect(store.adminStore.getState().op).toMatchObject({ done: true, error: null, results: [{ status: 'created' }] });
    // The new account's key and the tree come back from the engine.
    expect(sent.slice(before).map((r) => r.cmd).sort()).toEqual(['listCredentials', 'listTree']);
    // A late progress record of the finished run changes nothing.
    progress.apply({ operationId: run.input.operationId, result: { ...record, status: 'working' } }, {} as never);
    expect(store.adminStore.getState().op?.results[0]?.status).toBe('created');
  });

  // Runs a setup on h1 whose reply waits for `finish`.
  async function startRun(): Promise<{ done: Promise<void>; finish: (value: unknown) => void; fail: (error: unknown) => void; operationId: string }> {
    store.openAdminSetup(['h1']);
    let finish: (value: unknown) => void = () => undefined;
    let fail: (error: unknown) => void = () => undefined;
    answer = (req) =>
      req.cmd === 'previewAdminSetup'
        ? { kind: 'adminPreview', value: { hosts: [preview('h1', null)] } }
        : req.cmd === 'setUpAdminAccount'
          ? new Promise((resolve, reject) => ((finish = resolve), (fail = reject)))
          : req.cmd === 'listTree' ? { kind: 'tree', value: { groups: [], hosts: [] } } : { kind: 'credentials', value: [] };
    await store.previewAdminSetup([{ hostId: 'h1', accountId: null }]);
    const done = store.confirmAdminSetup();
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'setUpAdminAccount')).toBe(true));
    const run = sent.filter((r) => r.cmd === 'setUpAdminAccount').at(-1) as unknown as { input: { operationId: string } };
    return { done, finish: (v) => finish(v), fail: (e) => fail(e), operationId: run.input.operationId };
  }
  const toasts = async () => (await import('../base/ui/toasts')).toastStore.getState().toasts.map((t) => [t.kind, t.message]);
  const result = (status: string) => ({ ...preview('h1', null), status, message: null, log: [], adminAccountId: null, credentialId: null });

  it('refuses a second setup while one runs, and starts nothing', async () => {
    const first = await startRun();
    await store.previewAdminSetup([{ hostId: 'h1', accountId: null }]);
    store.openAdminSetup(['h1']);
    await store.previewAdminSetup([{ hostId: 'h1', accountId: null }]);
    await store.confirmAdminSetup();
    expect(sent.filter((r) => r.cmd === 'setUpAdminAccount')).toHaveLength(1);
    expect(store.adminStore.getState().op?.id).toBe(first.operationId);
    expect(await toasts()).toEqual([['warning', 'Another admin setup is still running. Wait for it to finish.']]);
  });

  it('hides a running setup, which goes on and reports its outcome as a toast', async () => {
    const run = await startRun();
    store.closeAdminProgress();
    expect(store.adminStore.getState().op).toMatchObject({ visible: false, done: false });
    expect(await toasts()).toEqual([['info', 'The admin setup continues in the background.']]);
    run.finish({ kind: 'adminSetup', value: { operationId: run.operationId, results: [result('created'), { ...result('rolledBack'), hostId: 'h2' }] } });
    await run.done;
    expect((await toasts()).at(-1)).toEqual(['error', 'Admin account ready on 1 of 2 hosts; 1 failed.']);
    // Finished, it stays until closed.
    expect(store.adminStore.getState().op?.done).toBe(true);
    store.closeAdminProgress();
    expect(store.adminStore.getState().op).toBeNull();
  });

  it.each<[string, unknown, unknown]>([
    ['every host set up', { kind: 'adminSetup', value: { results: [result('updated')] } }, ['success', 'Admin account ready on 1 host.']],
    ['a refused run', { code: 'locked', message: 'the vault is locked' }, ['error', 'Could not set up the admin account: the vault is locked']],
  ])('reports a hidden run that ends with %s', async (_case, reply, toast) => {
    const run = await startRun();
    store.closeAdminProgress();
    if ((reply as { kind?: string }).kind) run.finish({ ...(reply as object), value: { ...(reply as { value: object }).value, operationId: run.operationId } });
    else run.fail(reply);
    await run.done;
    expect((await toasts()).at(-1)).toEqual(toast);
  });

  it('shows a finished run in its dialog without a toast, and the vault lock clears it', async () => {
    const run = await startRun();
    run.fail({ code: 'internal', message: 'no session' });
    await run.done;
    expect(store.adminStore.getState().op).toMatchObject({ done: true, visible: true, error: 'Could not set up the admin account: no session' });
    expect(await toasts()).toEqual([]);
    store.openAdminSetup(['h1']);
    store.resetAdminSetup();
    expect(store.adminStore.getState()).toMatchObject({ hostIds: null, op: null });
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
