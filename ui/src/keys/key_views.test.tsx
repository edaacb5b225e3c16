// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { CredentialRecord } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';
import type { CredentialHealth, KeyHealthIssue } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let menu: typeof import('./key_menu');
let health: typeof import('./health_page');
let store: typeof import('./keys_store');
let core: typeof import('../base/core_data');
let accounts: typeof import('../base/accounts');
let dialogs: typeof import('./key_dialogs');
let ui: typeof import('../base/ui_store');
let toasts: typeof import('../base/ui/toasts');
let report: CredentialHealth = { items: [], keyMaxAgeDays: 365 };

const credential = (over: Partial<CredentialRecord>): CredentialRecord => ({
  id: 'c1', label: 'deploy', kind: 'privateKey', keySummary: null, keyPath: null, hasPassphrase: false, hasCertificate: false,
  agentFingerprint: null, usageCount: 0, createdAt: 0, publicKey: 'ssh-ed25519 AAAA deploy', keyType: 'ssh-ed25519', keyBits: 256,
  generated: true, ...over,
});

const answerHealth = () =>
  bridge.answerApi((req) => (req.cmd === 'getCredentialHealth' ? { kind: 'credentialHealth', value: report } : { kind: 'unit' }));

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  answerHealth();
  menu = await import('./key_menu');
  health = await import('./health_page');
  store = await import('./keys_store');
  core = await import('../base/core_data');
  accounts = await import('../base/accounts');
  dialogs = await import('./key_dialogs');
  ui = await import('../base/ui_store');
  toasts = await import('../base/ui/toasts');
}, 60_000);

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  answerHealth();
  act(() => root.unmount());
  container.remove();
});

describe('the key menu', () => {
  it.each([
    [credential({}), ['Copy public key', 'Export key pair…', 'Install on hosts…']],
    [credential({ usageCount: 2 }), ['Copy public key', 'Export key pair…', 'Install on hosts…', 'Rotate…']],
    [credential({ kind: 'keyFile', usageCount: 1 }), ['Copy public key', 'Install on hosts…', 'Rotate…']],
  ])('offers what the credential allows', (c, labels) => {
    expect(menu.keyMenuItems(c).map((item) => (item === 'separator' ? '-' : item.label))).toEqual(labels);
  });
});

describe('the host wizard offer', () => {
  it('applies to a stored password (ticked) or a password prompt (unticked), not to a key', () => {
    core.coreDataStore.setState({ credentials: [credential({ id: 'pw', kind: 'password', publicKey: null }), credential({})] });
    expect([menu.keyOffer.initial('pw'), menu.keyOffer.initial(null), menu.keyOffer.initial('c1')]).toEqual([true, false, null]);
  });

  it('generates "{name} key" after the save and installs it on the default login', async () => {
    const sent = bridge.answerApi((req) =>
      req.cmd === 'generateKey'
        ? { kind: 'credential', value: credential({ id: 'new', label: 'web-01 key' }) }
        : req.cmd === 'deployKey'
          ? { kind: 'keyOperation', value: { operationId: 'x', kind: 'deploy', credentialId: 'new', oldCredentialId: null, results: [] } }
          : { kind: 'unit' },
    );
    await act(async () => menu.keyOffer.afterSave({ id: 'h9', name: 'web-01' }));
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'deployKey')).toBe(true));
    expect(sent.find((r) => r.cmd === 'generateKey')).toMatchObject({ input: { label: 'web-01 key', keyType: 'ed25519', comment: null } });
    expect(sent.find((r) => r.cmd === 'deployKey')).toMatchObject({ input: { credentialId: 'new', targets: [{ hostId: 'h9', accountId: null }] } });
  });
});

describe('the install dialog', () => {
  const host = (id: string, name: string, groupId: string | null) => ({ id, name, groupId, address: `${name}.lan`, port: 22, sortOrder: 0, overrides: { username: 'kim' } });
  const account = (id: string, label: string, owner: { kind: 'host' | 'group'; id: string }) => ({ id, owner, label, username: label, credentialId: null, role: 'user' as const, sortOrder: 0 });

  it('sends only the hosts that have the chosen account, and generates the new key first', async () => {
    const sent = bridge.answerApi((req) =>
      req.cmd === 'generateKey'
        ? { kind: 'credential', value: credential({ id: 'g1', label: 'web key' }) }
        : req.cmd === 'deployKey'
          ? { kind: 'keyOperation', value: { operationId: 'x', kind: 'deploy', credentialId: 'g1', oldCredentialId: null, results: [] } }
          : req.cmd === 'listCredentials'
            ? { kind: 'credentials', value: [] }
            : { kind: 'unit' },
    );
    core.coreDataStore.setState({
      credentials: [],
      tree: { groups: [{ id: 'g', parentId: null, name: 'web', sortOrder: 0 }, { id: 'sub', parentId: 'g', name: 'eu', sortOrder: 0 }], hosts: [host('h1', 'a', 'g'), host('h2', 'b', 'sub'), host('h3', 'c', 'g')] },
    });
    accounts.accountsStore.setState({ list: [account('x1', 'ops', { kind: 'group', id: 'sub' }), account('x2', 'OPS', { kind: 'host', id: 'h1' })], loaded: true });
    store.keysStore.setState({ deploy: { hostIds: ['h1', 'h2', 'h3'], groupId: 'g', credentialId: null } });
    await act(async () => root.render(<dialogs.KeyDialogsHost />));
    const modal = () => document.body.querySelector('.modal')!;
    expect(modal().textContent).toContain('On 3 hosts in web: a, b, c');
    expect(modal().querySelector<HTMLInputElement>('input[type=text]')!.value).toBe('web key');
    expect(modal().textContent).toContain('No saved key can be installed yet.');
    const select = modal().querySelector<HTMLSelectElement>('select')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Each host's default account", 'Each host\'s "OPS" account']);
    const install = () => [...modal().querySelectorAll('button')].find((b) => b.textContent?.startsWith('Install'))!;
    expect(install().textContent).toBe('Install on 3 logins');
    await act(async () => {
      select.value = 'label:ops';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(modal().textContent).toContain('Not on c; it is skipped.');
    expect(install().textContent).toBe('Install on 2 logins');
    await act(async () => install().click());
    await vi.waitFor(() => expect(sent.some((r) => r.cmd === 'deployKey')).toBe(true));
    expect(sent.find((r) => r.cmd === 'generateKey')).toMatchObject({ input: { label: 'web key', keyType: 'ed25519', comment: null } });
    expect(sent.find((r) => r.cmd === 'deployKey')).toMatchObject({
      input: { credentialId: 'g1', targets: [{ hostId: 'h1', accountId: 'x2' }, { hostId: 'h2', accountId: 'x1' }] },
    });
  });
});

describe('rotation', () => {
  it('asks first and rotates only when confirmed', async () => {
    const sent = bridge.answerApi(() => ({ kind: 'unit' }));
    const c = credential({ label: 'ops', usageCount: 1 });
    void store.askToRotate(c);
    await vi.waitFor(() => expect(ui.uiStore.getState().choice?.title).toBe('Rotate key?'));
    expect(ui.uiStore.getState().choice?.message).toContain('Generate a new ed25519 key to replace "ops"');
    act(() => ui.uiStore.getState().choice!.resolve(false));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(sent.some((r) => r.cmd === 'rotateKey')).toBe(false);
    void store.askToRotate(c);
    await vi.waitFor(() => expect(ui.uiStore.getState().choice).not.toBeNull());
    act(() => ui.uiStore.getState().choice!.resolve(true));
    await vi.waitFor(() => expect(sent.find((r) => r.cmd === 'rotateKey')).toMatchObject({ input: { credentialId: 'c1' } }));
  });
});

describe('the health page', () => {
  const issue = (over: Partial<KeyHealthIssue>): KeyHealthIssue => ({
    issue: 'unused', fix: 'delete', credentialId: 'c1', credentialLabel: 'deploy', hostId: null, hostName: null,
    accountId: null, accountLabel: null, username: null, detail: 'No host, group or account uses it', ...over,
  });
  const render = async () => {
    await act(async () => root.render(<health.HealthPage />));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  };
  const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === text)!;
  const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => t.message);

  beforeEach(() => {
    store.keysStore.setState({ health: null });
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  });

  it('states what it checks', async () => {
    report = { keyMaxAgeDays: 365, items: [] };
    await render();
    expect(container.querySelector('p.muted')?.textContent).toBe(
      'Logins that still use a password, weak keys (DSA, RSA under 3072 bits), keys older than the age below, and credentials nothing uses. Each line offers its fix.');
  });

  it.each([
    ['an empty report', () => ({ kind: 'credentialHealth', value: { keyMaxAgeDays: 365, items: [] } }),
      'Nothing to fix: every login uses a key, keys are strong and recent, and every credential is in use.'],
    ['a failure', () => { throw { code: 'locked', message: 'the vault is locked' }; }, 'Could not build the report: the vault is locked'],
    ['no answer yet', () => new Promise(() => undefined), 'Checking…'],
  ])('shows %s as a line of its own', async (_name, answer, text) => {
    bridge.answerApi((req) => (req.cmd === 'getCredentialHealth' ? answer() : { kind: 'unit' }));
    await render();
    expect(container.querySelector('table')).toBeNull();
    expect(container.textContent).toContain(text);
  });

  it('groups the items in a fixed order, each heading with its count', async () => {
    report = {
      keyMaxAgeDays: 365,
      items: [
        issue({ credentialId: 'u1', credentialLabel: 'spare' }),
        issue({ issue: 'oldKey', fix: 'rotate', credentialId: 'k', credentialLabel: 'old rsa', detail: 'Created 800 days ago' }),
        issue({ issue: 'passwordLogin', fix: 'deployKey', credentialId: null, credentialLabel: null, hostId: 'h1', hostName: 'web', username: 'root', detail: 'Logs in with a password' }),
        issue({ credentialId: 'u2', credentialLabel: 'old pw' }),
        issue({ issue: 'passwordLogin', fix: 'deployKey', credentialId: null, credentialLabel: null, hostId: 'h2', hostName: 'db', username: 'kim', detail: 'Asks for a password' }),
      ],
    };
    core.coreDataStore.setState({ credentials: [credential({ id: 'k', label: 'old rsa', usageCount: 1 })] });
    await render();
    const groups = [...container.querySelectorAll('section')].map((g) => [
      g.querySelector('h4')!.childNodes[0]!.textContent!.trim(),
      g.querySelector('h4 .chip')!.textContent,
      [...g.querySelectorAll('tr')].map((tr) => tr.querySelector('td')!.textContent),
    ]);
    expect(groups).toEqual([
      ['Logins that still use a password', '2', ['web', 'db']],
      ['Old keys', '1', ['old rsa']],
      ['Credentials nothing uses', '2', ['spare', 'old pw']],
    ]);
  });

  it.each([
    ['a password login of a named account, with its credential',
      issue({ issue: 'passwordLogin', fix: 'deployKey', credentialLabel: 'root pw', hostId: 'h1', hostName: 'web', accountId: 'a1', accountLabel: 'ops', username: 'root', detail: 'Logs in with a saved password' }),
      ['web', 'ops (root)', 'Logs in with a saved password (root pw)', 'Install key…']],
    ['a password login of the default account, asked each time',
      issue({ issue: 'passwordLogin', fix: 'deployKey', credentialId: null, credentialLabel: null, hostId: 'h1', hostName: 'web', username: 'kim', detail: 'Asks for a password' }),
      ['web', 'kim', 'Asks for a password', 'Install key…']],
    ['a weak key',
      issue({ issue: 'weakKey', fix: 'rotate', credentialId: 'k', credentialLabel: 'old rsa', detail: 'RSA key of 2048 bits' }),
      ['old rsa', 'RSA key of 2048 bits', 'Rotate…']],
    ['an unused credential',
      issue({ credentialId: 'u1', credentialLabel: 'spare' }),
      ['spare', 'No host, group or account uses it', 'Delete…']],
  ])('shows %s with its fix', async (_name, item, cells) => {
    report = { keyMaxAgeDays: 365, items: [item] };
    core.coreDataStore.setState({ credentials: [credential({ id: 'k', label: 'old rsa', usageCount: 1 })] });
    await render();
    expect([...container.querySelectorAll('tr td')].map((td) => td.textContent)).toEqual(cells);
  });

  it('installs a key on the login of a password line', async () => {
    report = { keyMaxAgeDays: 365, items: [issue({ issue: 'passwordLogin', fix: 'deployKey', hostId: 'h1', hostName: 'web', accountId: 'a1', accountLabel: 'ops', username: 'root' })] };
    await render();
    act(() => button('Install key…').click());
    expect(store.keysStore.getState().deploy).toEqual({ hostIds: ['h1'], credentialId: null, accountId: 'a1' });
    store.keysStore.setState({ deploy: null });
  });

  it.each([
    ['cancelled', false, null, [], false],
    ['confirmed', true, null, ['Deleted spare.'], true],
    ['refused by the engine', true, 'credential is in use', ['Could not delete the credential: credential is in use'], false],
  ])('deletes an unused credential only when confirmed (%s)', async (_name, confirm, refusal, shown, reloaded) => {
    report = { keyMaxAgeDays: 365, items: [issue({ credentialId: 'u1', credentialLabel: 'spare' })] };
    const sent = bridge.answerApi((req) => {
      if (req.cmd === 'getCredentialHealth') return { kind: 'credentialHealth', value: report };
      if (req.cmd === 'listCredentials') return { kind: 'credentials', value: [] };
      if (req.cmd === 'deleteCredential' && refusal) throw { code: 'invalidInput', message: refusal };
      return { kind: 'unit' };
    });
    await render();
    act(() => button('Delete…').click());
    await vi.waitFor(() => expect(ui.uiStore.getState().choice?.title).toBe('Delete credential?'));
    const choice = ui.uiStore.getState().choice!;
    expect(choice.message).toBe('Delete "spare"? No host, group or account uses it. This cannot be undone.');
    expect(choice.buttons.map((b) => [b.label, b.variant ?? null])).toEqual([['Cancel', null], ['Delete credential', 'danger']]);
    act(() => choice.resolve(confirm));
    if (confirm) await vi.waitFor(() => expect(toastTexts().length).toBe(1));
    else await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(sent.filter((r) => r.cmd === 'deleteCredential')).toEqual(confirm ? [{ cmd: 'deleteCredential', id: 'u1' }] : []);
    expect(toastTexts()).toEqual(shown);
    expect(sent.some((r) => r.cmd === 'listCredentials')).toBe(reloaded);
  });

  it('keeps the focus on the page when a deleted line leaves the report', async () => {
    report = { keyMaxAgeDays: 365, items: [issue({ credentialId: 'u1', credentialLabel: 'spare' }), issue({ credentialId: 'u2', credentialLabel: 'other' })] };
    bridge.answerApi((req) => {
      if (req.cmd === 'getCredentialHealth') return { kind: 'credentialHealth', value: report };
      if (req.cmd === 'listCredentials') return { kind: 'credentials', value: [] };
      if (req.cmd === 'deleteCredential') report = { keyMaxAgeDays: 365, items: [report.items[1]!] };
      return { kind: 'unit' };
    });
    await render();
    const remove = [...container.querySelectorAll('tr')].find((tr) => tr.textContent?.includes('spare'))!.querySelector('button')!;
    remove.focus();
    act(() => remove.click());
    await vi.waitFor(() => expect(ui.uiStore.getState().choice).not.toBeNull());
    act(() => ui.uiStore.getState().choice!.resolve(true));
    await vi.waitFor(() => expect(container.textContent).not.toContain('spare'));
    expect(remove.isConnected).toBe(false);
    expect(container.contains(document.activeElement)).toBe(true);
  });

  it.each([
    ['the credentials', () => core.coreDataStore.setState({ credentials: [credential({ id: 'n' })] })],
    ['the tree', () => core.coreDataStore.setState({ tree: { groups: [], hosts: [] } })],
    ['the accounts', () => accounts.accountsStore.setState({ list: [], loaded: true })],
    ['a key deployment', () => store.keysStore.setState({ tick: store.keysStore.getState().tick + 1 })],
  ])('checks again when %s change', async (_name, change) => {
    report = { keyMaxAgeDays: 365, items: [] };
    const sent = bridge.answerApi((req) => (req.cmd === 'getCredentialHealth' ? { kind: 'credentialHealth', value: report } : { kind: 'unit' }));
    await render();
    const asked = sent.filter((r) => r.cmd === 'getCredentialHealth').length;
    await act(async () => change());
    await vi.waitFor(() => expect(sent.filter((r) => r.cmd === 'getCredentialHealth').length).toBe(asked + 1));
  });

  it('shows the latest report when an earlier one answers last', async () => {
    const answers: Array<(value: unknown) => void> = [];
    bridge.answerApi((req) => (req.cmd === 'getCredentialHealth' ? new Promise((resolve) => answers.push(resolve)) : { kind: 'unit' }));
    await render();
    await act(async () => store.keysStore.setState({ tick: store.keysStore.getState().tick + 1 }));
    await vi.waitFor(() => expect(answers.length).toBe(2));
    await act(async () => answers[1]!({ kind: 'credentialHealth', value: { keyMaxAgeDays: 365, items: [issue({ credentialLabel: 'new' })] } }));
    await act(async () => answers[0]!({ kind: 'credentialHealth', value: { keyMaxAgeDays: 365, items: [issue({ credentialLabel: 'stale' })] } }));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect([...container.querySelectorAll('tr td')][0]!.textContent).toBe('new');
  });

  it('chooses the age that flags old keys, keeping a stored age of its own, and checks again with it', async () => {
    report = { keyMaxAgeDays: 45, items: [] };
    const sent = bridge.answerApi((req) =>
      req.cmd === 'getCredentialHealth' ? { kind: 'credentialHealth', value: report } : req.cmd === 'updateSettings' ? { kind: 'settings', value: req.settings } : { kind: 'unit' });
    core.coreDataStore.setState({ settings: { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [], keyMaxAgeDays: 45 } });
    await act(async () => root.render(<health.HealthPage />));
    const select = [...container.querySelectorAll('label.field')].find((l) => l.querySelector('.field-label')?.textContent === 'Flag keys older than')!
      .querySelector('select')!;
    expect([...select.options].map((o) => [o.textContent, o.selected])).toEqual([
      ['90 days', false], ['180 days', false], ['1 year', false], ['2 years', false], ['Never', false], ['45 days', true],
    ]);
    expect(select.closest('label')?.querySelector('.field-hint')?.textContent).toBe('For keys added from a file, the age counts from when they were added to the app.');
    const asked = sent.filter((r) => r.cmd === 'getCredentialHealth').length;
    await act(async () => {
      select.value = '730';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await vi.waitFor(() => expect(sent.find((r) => r.cmd === 'updateSettings')).toMatchObject({ settings: { keyMaxAgeDays: 730 } }));
    await vi.waitFor(() => expect(sent.filter((r) => r.cmd === 'getCredentialHealth').length).toBeGreaterThan(asked));
  });
});
