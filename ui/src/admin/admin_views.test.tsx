// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let dialog: typeof import('./admin_dialog');
let store: typeof import('./admin_store');
let answer: (req: ApiRequest) => unknown = () => ({ kind: 'unit' });
let sent: ApiRequest[] = [];

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi((req) => answer(req));
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  dialog = await import('./admin_dialog');
  store = await import('./admin_store');
}, 60_000);

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith(text)) as HTMLButtonElement | undefined;
const modal = () => document.querySelector('.modal') as HTMLElement;
const title = () => modal().querySelector('.modal-head h2')?.textContent;
// A labelled field of the form: its control and its hints, read as the user
// reads them.
const field = (label: string) => [...modal().querySelectorAll('.field')].find((f) => f.querySelector('.field-label')?.textContent === label) as HTMLElement;
const hints = (label: string) => [...field(label).querySelectorAll('.field-hint, .field-error')].map((h) => h.textContent);

// web runs Linux with an "Ops" login of its own; win runs Windows with an
// "Admin" login. Both log in as ops by default.
const TREE = {
  groups: [],
  hosts: [
    { id: 'h1', name: 'web', address: 'web.lan', port: 22, groupId: null, sortOrder: 0, overrides: { username: 'ops' } },
    { id: 'w1', name: 'win', address: 'win.lan', port: 22, groupId: null, sortOrder: 1, overrides: { username: 'ops' } },
  ],
};
const ACCOUNTS = [
  { id: 'a-ops', owner: { kind: 'host', id: 'h1' }, label: 'Ops', username: 'deploy', credentialId: null, role: 'user', sortOrder: 0 },
  { id: 'a-admin', owner: { kind: 'host', id: 'w1' }, label: 'Admin', username: 'Administrator', credentialId: null, role: 'admin', sortOrder: 0 },
];

async function openFor(hostIds: string[]) {
  (await import('../base/core_data')).coreDataStore.setState({ tree: TREE as never });
  (await import('../base/accounts')).accountsStore.setState({ list: ACCOUNTS as never, loaded: true });
  act(() => store.openAdminSetup(hostIds));
  await act(async () => root.render(<dialog.AdminDialogHost />));
  await act(async () => undefined);
}

const change = (el: HTMLInputElement | HTMLSelectElement, value: string) =>
  act(() => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });

describe('the admin dialog', () => {
  const METRICS = { kind: 'metrics', value: [{ hostId: 'w1', latest: { os: 'Windows Server 2022' }, history: [], intervalSecs: 60 }] };

  it('offers the form of a Linux and a Windows host: whom to act as, the user name, the user and the sudo rule', async () => {
    answer = (req) => (req.cmd === 'getMetrics' ? METRICS : { kind: 'unit' });
    await openFor(['h1', 'w1']);
    expect(title()).toBe('Set up admin account');
    expect(modal().textContent).toContain('Admin setup on Windows is new and has not yet been tried on many machines.');
    expect(modal().textContent).not.toContain('Hosts:');

    const actAs = field('Act as').querySelector('select')!;
    expect([...actAs.options].map((o) => o.textContent)).toEqual(["Each host's default account", 'Each host\'s "Admin" account', 'Each host\'s "Ops" account']);
    expect(hints('Act as')).toEqual(['An account that can already use sudo. Its stored password is used for sudo; otherwise you are asked.']);
    change(actAs, 'label:ops');
    expect(hints('Act as')).toEqual(['Not on win; it is skipped.']);
    expect(button('Show commands')?.title).toBe('Checks each host and shows the exact commands for you to confirm. Nothing changes yet.');

    const name = field('Admin user name').querySelector('input')!;
    expect(name.value).toBe('qor-admin');
    expect(hints('Admin user name')).toEqual(['The account the app creates (or uses) for updates and health checks.']);
    change(name, 'Admin');
    expect(hints('Admin user name')).toEqual(['The account the app creates (or uses) for updates and health checks.', 'Start with a lower-case letter or _.']);

    expect(hints('User')).toEqual(['Key login only: the user gets no password.', 'Adds the key and the sudo rule; its password is left as it is.']);
    expect([...field('User').querySelectorAll('label')].map((l) => [l.textContent?.trim(), l.querySelector('input')!.checked])).toEqual([
      ['Create a new user', true],
      ['Use an existing user', false],
    ]);
    expect([...field('Sudo rule').querySelectorAll('label')].map((l) => [l.textContent?.replace(/\s+/g, ' ').trim(), l.querySelector('input')!.checked])).toEqual([
      ['Restricted (recommended)', true],
      ['Full', false],
    ]);
    expect(hints('Sudo rule')).toEqual([
      'Sudo without a password only for the package manager, reboot and service status: what updates and health checks need. Everything else is refused. Package managers can install software, so keep this key safe too.',
      'Sudo without a password for every command.',
      '1 of these hosts runs Windows, which takes Full only (membership of Administrators). With Restricted, Windows hosts are skipped.',
    ]);
    expect(modal().textContent).not.toContain('effectively root');
    act(() => store.setForm({ rule: 'full' }));
    expect(modal().textContent).toContain('The key for a full admin account is kept in your vault and is effectively root on each host.');
  });

  it('offers Windows hosts their own words and the full rule only', async () => {
    answer = (req) => (req.cmd === 'getMetrics' ? METRICS : { kind: 'unit' });
    await openFor(['w1']);
    expect([...field('Act as').querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Default account (ops)', 'Admin (Administrator, admin)']);
    expect(hints('Act as')).toEqual(["An administrator account on the host: Windows has no sudo, so the setup runs with this account's own rights."]);
    expect(hints('User')).toEqual([
      'Key login only: the user gets a random password that nobody knows.',
      'Adds the key and makes it a member of Administrators; its password is left as it is.',
    ]);
    expect(field('Sudo rule')).toBeUndefined();
    expect(field('Rights').textContent).toContain('Full: member of Administrators');
    expect(store.adminStore.getState().form.rule).toBe('full');
    expect(modal().textContent).toContain('is effectively an administrator on win. Anyone who can unlock the vault can do anything there.');
  });

  it('checks the hosts as the chosen account and shows every step, host by host, before anything runs', async () => {
    answer = (req) =>
      req.cmd === 'getMetrics'
        ? METRICS
        : req.cmd === 'previewAdminSetup'
          ? {
              kind: 'adminPreview',
              value: {
                hosts: [
                  { hostId: 'h1', hostName: 'web', accountId: null, actingUsername: 'ops', adminUsername: 'qadmin', error: null,
                    notes: ['The user qadmin exists already'],
                    allowed: ['/usr/bin/apt-get'], rulePath: '/etc/sudoers.d/90-qor-qadmin', ruleText: 'qadmin ALL=(root) NOPASSWD: QOR_QADMIN_PKG\n',
                    steps: [{ title: 'Create the user qadmin', runner: 'root', command: 'useradd qadmin' }], windows: false },
                  { hostId: 'w1', hostName: 'win', accountId: null, actingUsername: 'ops', adminUsername: 'qadmin',
                    error: 'Windows has no restricted rule', notes: [], allowed: [], rulePath: null, ruleText: null, steps: [], windows: true },
                ],
              },
            }
          : { kind: 'unit' };
    await openFor(['h1', 'w1']);
    change(field('Admin user name').querySelector('input')!, 'qadmin');
    await act(async () => button('Show commands')!.click());
    const asked = sent.find((r) => r.cmd === 'previewAdminSetup') as unknown as { input: Record<string, unknown> } | undefined;
    expect(asked?.input).toMatchObject({ targets: [{ hostId: 'h1', accountId: null }, { hostId: 'w1', accountId: null }], username: 'qadmin', rule: 'restricted' });

    expect(title()).toBe('Check the commands');
    expect(modal().classList.contains('modal-extra-wide')).toBe(true);
    const text = modal().textContent ?? '';
    expect(text).toContain('These commands run on each host in this order. Nothing has been changed yet.');
    expect(text).toContain('1 host cannot be set up and will be skipped.');
    const sections = [...modal().querySelectorAll('details.admin-preview')] as HTMLDetailsElement[];
    expect(sections.map((d) => [d.querySelector('summary')?.textContent, d.open])).toEqual([
      ['web as ops, 1 step', true],
      ['win as ops · cannot be set up', true],
    ]);
    expect(sections[0]!.textContent).toContain('The user qadmin exists already.');
    expect(sections[0]!.textContent).toContain('Passwordless sudo for/usr/bin/apt-get');
    expect(sections[0]!.textContent).toContain('Rule file /etc/sudoers.d/90-qor-qadmin');
    expect(sections[0]!.querySelector('ol li')?.textContent).toBe('Create the user qadmin as root (sudo)useradd qadmin');
    expect(sections[1]!.textContent).toContain('Windows has no restricted rule.');
    expect(text).toContain('If a step fails after a change, the app removes the rule file, the key and a user it created in this run, and reports what it did.');
    const run = button('Run on 1 hosts')!;
    expect(run.title).toBe('Runs these commands on 1 hosts now, some as root. The admin user gets the restricted sudo rule.');
    expect(document.activeElement).toBe(run);
    expect(button('Back')?.title).toBe('Goes back to the form. Nothing has been changed yet.');
    act(() => button('Back')!.click());
    expect(title()).toBe('Set up admin account');
    expect(field('Admin user name').querySelector('input')!.value).toBe('qadmin');
  });

  it('runs the setup in a dialog of its own: the count of finished hosts, a row per host, then the outcome', async () => {
    const step = { title: 'Create the user qadmin', runner: 'root', command: 'useradd qadmin' };
    const host = (hostId: string, hostName: string) => ({ hostId, hostName, accountId: null, actingUsername: 'ops', adminUsername: 'qadmin', error: null,
      notes: [], allowed: ['ALL'], rulePath: '/etc/sudoers.d/90-qor-qadmin', ruleText: '', steps: [step], windows: false });
    let finish: (value: unknown) => void = () => undefined;
    answer = (req) =>
      req.cmd === 'previewAdminSetup'
        ? { kind: 'adminPreview', value: { hosts: [host('h1', 'web'), host('w1', 'win')] } }
        : req.cmd === 'setUpAdminAccount'
          ? new Promise((resolve) => (finish = resolve))
          : { kind: 'unit' };
    await openFor(['h1', 'w1']);
    change(field('Admin user name').querySelector('input')!, 'qadmin');
    await act(async () => button('Show commands')!.click());
    await act(async () => button('Run on 2 hosts')!.click());
    const run = sent.filter((r) => r.cmd === 'setUpAdminAccount').at(-1) as unknown as { input: { operationId: string } };

    expect(document.querySelectorAll('.modal')).toHaveLength(1);
    expect(title()).toBe('Setting up qadmin on 2 hosts');
    expect(modal().classList.contains('modal-wide')).toBe(true);
    expect(modal().querySelector('.admin-status')?.textContent).toBe('Working… 0 of ? done');
    expect(modal().querySelector('.modal-foot')?.textContent).toBe('You can close this; the setup continues.Hide');
    expect(button('Hide')).toBeDefined();
    expect(button('Close')).toBeUndefined();

    const record = (hostId: string, hostName: string, status: string, message: string | null, log: string[] = []) =>
      ({ ...host(hostId, hostName), status, message, log, adminAccountId: null, credentialId: null });
    const progress = (await import('./routes')).adminRoutes().adminSetupProgress!;
    act(() => {
      progress.apply({ operationId: run.input.operationId, result: record('h1', 'web', 'waiting', null) }, {} as never);
      progress.apply({ operationId: run.input.operationId, result: record('w1', 'win', 'waiting', null) }, {} as never);
      progress.apply({ operationId: run.input.operationId, result: record('h1', 'web', 'working', 'Getting root with sudo') }, {} as never);
      progress.apply({ operationId: run.input.operationId, result: record('w1', 'win', 'rollbackFailed', 'the user could not be removed', ['useradd qadmin: done']) }, {} as never);
    });
    expect(modal().querySelector('.admin-status')?.textContent).toBe('Working… 1 of 2 done');
    const table = modal().querySelector('table')!;
    expect([...table.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['Host', 'Admin user', 'Status', 'Details']);
    const rows = () => [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows()).toEqual([
      ['webas ops', 'qadmin', 'Working', 'Getting root with sudo…'],
      ['winas ops', 'qadmin', 'Failed, check host', 'The user could not be removed.Stepsuseradd qadmin: done'],
    ]);
    const cells = table.querySelectorAll('tbody tr');
    expect(cells[0]!.querySelector('.term-spinner')).not.toBeNull();
    expect(cells[1]!.querySelector('.term-spinner')).toBeNull();
    expect(cells[1]!.getAttribute('data-tone')).toBe('bad');
    expect([...cells[1]!.querySelectorAll('details li')].map((li) => li.textContent)).toEqual(['useradd qadmin: done']);

    await act(async () => {
      finish({ kind: 'adminSetup', value: { operationId: run.input.operationId, results: [record('h1', 'web', 'created', 'Created qadmin'), record('w1', 'win', 'rollbackFailed', 'x')] } });
    });
    expect(modal().querySelector('.admin-status')?.textContent).toBe('Admin account ready on 1 of 2 hosts; 1 failed.');
    expect(modal().textContent).not.toContain('You can close this');
    act(() => button('Close')!.click());
    expect(document.querySelector('.modal')).toBeNull();
    expect(store.adminStore.getState().op).toBeNull();
  });
});
