// @vitest-environment jsdom

// The update views against a fake engine: checks that overlap, the run
// dialog from its preview to a started run, the settings editor's inherited
// values and what it saves, the tab's rows, the sidebar section and the
// menu that hides it; and the texts about the user's own computer, on the
// settings pages beside them, as each platform's build words them.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { PlatformInfo, Tree } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import { updateRow, updatesStatus } from '../test/update_rows';
import type { UpdatePreview, UpdateSettingsView } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let store: typeof import('./updates_store');
let dialog: typeof import('./run_dialog');
let editor: typeof import('./settings_editor');
let tab: typeof import('./updates_tab');
let sidebar: typeof import('./sidebar');
let tabs: typeof import('../terminal/tabs_store');
let fleet: typeof import('../fleet/fleet_store');
let core: typeof import('../base/core_data');
let toasts: typeof import('../base/ui/toasts');
let ui: typeof import('../base/ui_store');
let shell: typeof import('../shell/main_view');
let wizard: typeof import('../editors/host_wizard');
let groupDialog: typeof import('../editors/group_dialog');
let envModule: typeof import('../base/api/env');
let settingsDialog: typeof import('../settings/settings_dialog');

const INFO: PlatformInfo = {
  os: 'linux', version: '1', windowLabel: 'main', isMainWindow: true,
  capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: false, windowPositions: false },
};

const TREE = {
  groups: [{ id: 'g1', parentId: null, name: 'Prod' }],
  hosts: [
    { id: 'h1', groupId: 'g1', name: 'web-1', address: '10.0.0.1', port: 22 },
    { id: 'h2', groupId: 'g1', name: 'web-2', address: '10.0.0.2', port: 22 },
    { id: 'h3', groupId: null, name: 'lab', address: '10.0.0.3', port: 22 },
  ],
} as unknown as Tree;

const previewOf = (rolling: boolean, problems: Array<string | null>): UpdatePreview => ({
  hosts: problems.map((problem, i) => ({
    hostId: `h${i + 1}`, hostName: `web-${i + 1}`, account: { accountId: 'a', label: 'admin', username: 'root' }, manager: 'apt',
    baseUpdate: null, rebootRequired: i === 0, checkedAtMs: 1, command: problem ? null : 'apt-get -y upgrade', problem, note: null,
  })),
  runnable: problems.filter((p) => p === null).length,
  rolling,
  name: 'Install all updates on 2 hosts',
});

const from = (kind: 'own' | 'default' | 'group') => (kind === 'group' ? { kind, id: 'g1' } : { kind });
function settingsView(own: Partial<UpdateSettingsView['own']> = {}): UpdateSettingsView {
  const effective = {
    mode: 'notify', checkIntervalHours: 12, window: { days: ['sat', 'sun'], startMinute: 60, endMinute: 240 }, reboot: 'notify',
    rebootTimeoutMins: 10, healthCheck: null, rolling: true,
    from: {
      mode: from('default'), checkIntervalHours: from('group'), window: from('group'), reboot: from('default'),
      rebootTimeoutMins: from('default'), healthCheck: from('default'), rolling: from('group'),
    },
  } as UpdateSettingsView['inherited'];
  return {
    node: { kind: 'host', id: 'h1' },
    own: { mode: null, checkIntervalHours: null, window: null, reboot: null, rebootTimeoutMins: null, healthCheck: null, rolling: null, ...own },
    effective,
    inherited: effective,
  };
}

let answers: Record<string, (req: Record<string, unknown>) => unknown> = {};
const sent = bridge.answerApi((req) => {
  const answer = answers[req.cmd as string];
  if (answer) return answer(req as Record<string, unknown>);
  if (req.cmd === 'listFleetRuns') return { kind: 'fleetRuns', value: { runs: [], nextBefore: null } };
  throw { code: 'internal', message: `no ${req.cmd}` };
});
const sentOf = (cmd: string) => sent.filter((r) => r.cmd === cmd) as unknown as Array<Record<string, unknown>>;

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  envModule = await import('../base/api/env');
  envModule.setEnv(INFO);
  store = await import('./updates_store');
  dialog = await import('./run_dialog');
  editor = await import('./settings_editor');
  tab = await import('./updates_tab');
  sidebar = await import('./sidebar');
  tabs = await import('../terminal/tabs_store');
  fleet = await import('../fleet/fleet_store');
  core = await import('../base/core_data');
  toasts = await import('../base/ui/toasts');
  ui = await import('../base/ui_store');
  shell = await import('../shell/main_view');
  wizard = await import('../editors/host_wizard');
  groupDialog = await import('../editors/group_dialog');
  settingsDialog = await import('../settings/settings_dialog');
  await import('./register');
  await import('../settings/register');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  answers = {};
  core.coreDataStore.setState({ tree: TREE });
  toasts.toastStore.setState({ toasts: [] });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  store.resetUpdatesOnLock();
  fleet.resetFleetOnLock();
  tabs.tabsStore.setState(tabs.initialTabsState());
});

const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);

async function click(label: string) {
  const b = button(label);
  expect(b, label).toBeDefined();
  act(() => b!.click());
  await settle();
}

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

function typeInto(el: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const selectByLabel = (label: string) =>
  [...document.querySelectorAll('label.field, fieldset.field')].find((f) => f.querySelector('.field-label')?.textContent === label)!.querySelector('select')!;

describe('checks', () => {
  it('marks a check of all and a check of one apart, and each clears only its own mark', async () => {
    const pending: Array<(v: unknown) => void> = [];
    answers.checkUpdates = () => new Promise((resolve) => pending.push(resolve));
    const all = store.checkHosts([]);
    const one = store.checkHosts(['h1']);
    await settle();
    expect(store.updatesStore.getState().checking).toEqual(['*', 'h1']);
    expect(sentOf('checkUpdates').map((r) => [r.hostIds, r.origin])).toEqual([[[], 'main'], [['h1'], 'main']]);
    pending[1]!({ kind: 'hostUpdates', value: [updateRow('h1', { hostName: 'web-1', status: updatesStatus({ total: 2, security: 1 }) })] });
    await one;
    expect(store.updatesStore.getState().checking).toEqual(['*']);
    expect(store.isChecking(store.updatesStore.getState().checking, 'h2')).toBe(true);
    pending[0]!({ kind: 'hostUpdates', value: [updateRow('h1'), updateRow('h2', { status: updatesStatus({ error: 'no route' }) })] });
    await all;
    expect(store.updatesStore.getState().checking).toEqual([]);
    expect(toastTexts()).toEqual(['info: web-1: 2 updates (1 security).', 'warning: Checked 2 hosts; 1 could not be checked.']);
  });

  it('clears its mark and says so when the call fails', async () => {
    answers.checkUpdates = () => {
      throw { code: 'invalidInput', message: 'web-1 has no admin account; set one up to check for updates' };
    };
    await store.checkHosts(['h1']);
    expect(store.updatesStore.getState().checking).toEqual([]);
    expect(toastTexts()).toEqual(['error: Could not check for updates: web-1 has no admin account; set one up to check for updates']);
  });

  it('drops a list reply that a lock overtook, and takes events only once loaded', async () => {
    let reply: (v: unknown) => void = () => undefined;
    answers.listHostUpdates = () => new Promise((resolve) => (reply = resolve));
    const loading = store.loadUpdates();
    await settle();
    store.resetUpdatesOnLock();
    reply({ kind: 'hostUpdates', value: [updateRow('h1')] });
    await loading;
    expect(store.updatesStore.getState()).toMatchObject({ loaded: false, infos: {} });
    store.hostUpdatesChanged(updateRow('h1'));
    expect(store.updatesStore.getState().infos).toEqual({});
    store.openUpdatesTab();
    store.hostUpdatesChanged(updateRow('h2'));
    expect(Object.keys(store.updatesStore.getState().infos)).toEqual(['h2']);
  });

  it('fetches the list again for a host it has no row for, and only then', async () => {
    answers.listHostUpdates = () => ({ kind: 'hostUpdates', value: [updateRow('h1')] });
    store.followNewHosts(['h1', 'h2']);
    await settle();
    expect(sentOf('listHostUpdates')).toHaveLength(0);
    await store.loadUpdates();
    store.followNewHosts(['h1']);
    await settle();
    expect(sentOf('listHostUpdates')).toHaveLength(1);
    store.followNewHosts(['h1', 'h2']);
    await settle();
    expect(sentOf('listHostUpdates')).toHaveLength(2);
  });

  it('keeps only well-formed saved views', () => {
    localStorage.setItem(
      'qor.updateViews',
      JSON.stringify([{ id: 'v1', name: 'Web', hostIds: ['h1'], groupIds: [] }, { id: 7, hostIds: [], groupIds: [] }, { id: 'v3', hostIds: [] }, null]),
    );
    expect(store.readViews()).toEqual([{ id: 'v1', name: 'Web', hostIds: ['h1'], groupIds: [] }]);
    localStorage.removeItem('qor.updateViews');
  });
});

describe('the run dialog', () => {
  it('previews at once, takes the engine’s rolling choice, previews again on a change and starts from the preview', async () => {
    answers.previewUpdateRun = (req) => {
      const input = req.input as { rolling: boolean | null };
      return { kind: 'updatePreview', value: previewOf(input.rolling ?? true, [null, 'No admin account on this host']) };
    };
    answers.getPendingUpdates = (req) => ({
      kind: 'pendingUpdates',
      value: (req.hostIds as string[]).map((hostId) => ({
        hostId, hostName: hostId, manager: 'apt', checkedAtMs: 1, baseUpdate: null, rebootRequired: false, error: null,
        packages: [{ name: 'openssl', current: '3.0.1', available: '3.0.2', security: true, origin: 'Debian-Security' }],
      })),
    });
    answers.startUpdateRun = () => ({
      kind: 'fleetRun',
      value: {
        summary: {
          id: 'run-9', name: 'Host updates', status: 'running', textPreview: '', startedAt: 1, finishedAt: null, rerunOf: null, kind: 'updates',
          options: { sudo: 'passwordless', mode: 'rolling', concurrency: 1, batchSize: 1, stopOnFailure: true, healthCheck: null, timeoutSecs: 3600 },
          counts: { total: 1, waiting: 1, running: 0, succeeded: 0, failed: 0, cancelled: 0, skipped: 0 },
        },
        text: '',
        results: [],
      },
    });
    act(() => root.render(<dialog.UpdateRunDialogHost />));
    act(() => store.openUpdateRunDialog({ hostIds: [], groupId: 'g1', rebootOnly: false }));
    expect(button('Install')!.disabled).toBe(true);
    await settle();
    expect(document.querySelector('.modal-title, h2')?.textContent).toContain('Update Prod');
    expect(sentOf('previewUpdateRun').map((r) => r.input)).toEqual([
      { hostIds: [], groupId: 'g1', scope: 'all', reboot: 'ifRequired', rolling: null, origin: null },
      { hostIds: [], groupId: 'g1', scope: 'all', reboot: 'ifRequired', rolling: true, origin: null },
    ]);
    const text = document.body.textContent!;
    expect(text).toContain("1 of 2 hosts can run this; the others are listed with the reason. The list is from each host's last check.");
    expect(text).toContain('Skipped: No admin account on this host');
    expect(text).toContain('1 package, 1 security');
    // The packages come from the hosts' last checks.
    expect(sentOf('getPendingUpdates').map((r) => r.hostIds)).toEqual([['h1', 'h2'], ['h1', 'h2']]);
    expect(text).toContain('Runs without a terminal through the admin account; config files you changed are kept. The output of every host shows in Fleet runs.');
    act(() => document.querySelector<HTMLInputElement>('input[name="update-scope"]:not(:checked)')!.click());
    await settle();
    expect((sentOf('previewUpdateRun').at(-1)!.input as { scope: string }).scope).toBe('security');
    await click('Install on 1 host');
    expect(sentOf('startUpdateRun').map((r) => r.input)).toEqual([
      { hostIds: [], groupId: 'g1', scope: 'security', reboot: 'ifRequired', rolling: true, origin: 'main' },
    ]);
    expect(store.updatesStore.getState().dialog).toBeNull();
    expect(fleet.fleetStore.getState().selectedId).toBe('run-9');
    expect(tabs.tabsStore.getState().tabs.some((t) => t.sessionId === 'fleet-runs')).toBe(true);
  });

  it('asks a reboot of one host with its own choices, and stays open when the start fails', async () => {
    answers.previewUpdateRun = () => ({ kind: 'updatePreview', value: previewOf(false, [null]) });
    answers.startUpdateRun = () => {
      throw { code: 'invalidInput', message: 'none of the chosen hosts can run this: ' };
    };
    act(() => root.render(<dialog.UpdateRunDialogHost />));
    act(() => store.openUpdateRunDialog({ hostIds: ['h1'], groupId: null, rebootOnly: true }));
    await settle();
    expect(sentOf('previewUpdateRun')[0]!.input).toMatchObject({ scope: 'rebootOnly', reboot: 'always', rolling: null });
    const text = document.body.textContent!;
    expect(text).toContain('This host can run this.');
    expect(text).toContain('Each host reboots and must log in again. Hosts that do not come back in time are reported.');
    expect(text).not.toContain('config files');
    expect(button('Check again')).toBeUndefined();
    expect(sentOf('getPendingUpdates')).toEqual([]);
    expect(button('Reboot 1 host')!.className).toContain('danger');
    await click('Reboot 1 host');
    expect(document.body.textContent).toContain('Could not start: none of the chosen hosts can run this:');
    expect(store.updatesStore.getState().dialog).not.toBeNull();
  });

  it('does not open without a host, and disables the start when nothing can run', async () => {
    store.openUpdateRunDialog({ hostIds: [], groupId: null, rebootOnly: false });
    expect(store.updatesStore.getState().dialog).toBeNull();
    expect(toastTexts()).toEqual(['info: Choose a host first.']);
    answers.previewUpdateRun = () => ({ kind: 'updatePreview', value: previewOf(false, ['No admin account']) });
    act(() => root.render(<dialog.UpdateRunDialogHost />));
    act(() => store.openUpdateRunDialog({ hostIds: ['h1'], groupId: null, rebootOnly: false }));
    await settle();
    const start = button('Install on 0 hosts')!;
    expect(start.disabled).toBe(true);
    expect(start.title).toBe('None of these hosts can run this; each one lists the reason.');
  });
});

describe('the settings editor', () => {
  it('names each inherited value with its source and saves only what it sets', async () => {
    answers.getUpdateSettings = () => ({ kind: 'updateSettings', value: settingsView() });
    answers.setUpdateSettings = (req) => ({ kind: 'updateSettings', value: settingsView(req.settings as never) });
    act(() => root.render(<editor.UpdateSettingsEditor node={{ kind: 'host', id: 'h1' }} />));
    await settle();
    expect(sentOf('getUpdateSettings')[0]!.node).toEqual({ kind: 'host', id: 'h1' });
    const first = (label: string) => selectByLabel(label).options[0]!.textContent;
    expect(first('When updates are found')).toBe('Inherit: Notify only (default)');
    expect(first('Check')).toBe('Inherit: Every 12 hours (inherited from Prod)');
    expect(first('Maintenance window')).toBe('Inherit: Sat, Sun 01:00–04:00 (inherited from Prod)');
    expect(document.body.textContent).not.toContain('Rolling group');
    choose(selectByLabel('When updates are found'), 'all');
    choose(selectByLabel('Maintenance window'), 'custom');
    // A new custom window starts from the inherited one.
    expect(document.querySelector<HTMLInputElement>('input[aria-label="From"]')!.value).toBe('01:00');
    act(() => button('Mon')!.click());
    typeInto(document.querySelector<HTMLInputElement>('input[aria-label="From"]')!, '22:00');
    typeInto(document.querySelector<HTMLInputElement>('input[aria-label="to"]')!, '2:30');
    await click('Save update settings');
    expect(sentOf('setUpdateSettings').map((r) => r.settings)).toEqual([
      { mode: 'all', checkIntervalHours: null, window: { days: ['mon', 'sat', 'sun'], startMinute: 1320, endMinute: 150 }, reboot: null, rebootTimeoutMins: null, healthCheck: null, rolling: null },
    ]);
    expect(toastTexts()).toEqual(['success: Update settings saved.']);
  });

  it.each([
    ['a bad time', (set: () => void) => set(), '24:00', "Enter the window's times as HH:MM, for example 02:00."],
    ['no day', () => {
      act(() => button('Sat')!.click());
      act(() => button('Sun')!.click());
    }, '02:00', 'Choose at least one day for the window, or choose No window.'],
  ])('refuses %s in the window and sends nothing', async (_name, change, time, message) => {
    answers.getUpdateSettings = () => ({ kind: 'updateSettings', value: settingsView() });
    act(() => root.render(<editor.UpdateSettingsEditor node={{ kind: 'host', id: 'h1' }} />));
    await settle();
    choose(selectByLabel('Maintenance window'), 'custom');
    change(() => undefined);
    typeInto(document.querySelector<HTMLInputElement>('input[aria-label="From"]')!, time);
    await click('Save update settings');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(message);
    expect(sentOf('setUpdateSettings')).toEqual([]);
  });

  it('keeps a blank mark for a chosen command, refuses only blanks, and stores None as empty text', async () => {
    answers.getUpdateSettings = () => ({ kind: 'updateSettings', value: settingsView() });
    answers.setUpdateSettings = (req) => ({ kind: 'updateSettings', value: settingsView(req.settings as never) });
    act(() => root.render(<editor.UpdateSettingsEditor node={{ kind: 'group', id: 'g1' }} />));
    await settle();
    choose(selectByLabel('Health check after updates'), 'command');
    expect(document.querySelector<HTMLInputElement>('input[aria-label="Health check command"]')!.value).toBe(' ');
    await click('Save update settings');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Enter a health check command, or choose None.');
    choose(selectByLabel('Health check after updates'), 'none');
    choose(selectByLabel('Rolling group'), 'false');
    await click('Save update settings');
    expect(sentOf('setUpdateSettings').map((r) => [r.node, (r.settings as { healthCheck: unknown }).healthCheck, (r.settings as { rolling: unknown }).rolling])).toEqual([
      [{ kind: 'group', id: 'g1' }, '', false],
    ]);
  });

  it.each([
    ['off', 'Updates are off: no checks and no status for this host.'],
    ['all', 'Automatic installs and reboots need a maintenance window; without one nothing installs on its own.'],
  ])('with the mode %s says what follows', async (mode, note) => {
    answers.getUpdateSettings = () => ({ kind: 'updateSettings', value: settingsView() });
    act(() => root.render(<editor.UpdateSettingsEditor node={{ kind: 'host', id: 'h1' }} />));
    await settle();
    choose(selectByLabel('Maintenance window'), 'none');
    choose(selectByLabel('When updates are found'), mode);
    expect(document.querySelector('.note')?.textContent).toBe(note);
  });

  it('shows a load failure in place of the form', async () => {
    act(() => root.render(<editor.UpdateSettingsEditor node={{ kind: 'host', id: 'h1' }} />));
    await settle();
    expect(document.body.textContent).toBe('Could not load the update settings: no getUpdateSettings');
  });
});

describe('the Updates tab and the sidebar', () => {
  const rows = [
    updateRow('h1', { hostName: 'web-1', groupId: 'g1', status: updatesStatus({ total: 3, security: 1, rebootRequired: true }) }),
    updateRow('h2', { hostName: 'web-2', groupId: 'g1', problem: 'noAdminAccount', account: null }),
    updateRow('h3', { hostName: 'lab', status: updatesStatus() }),
    updateRow('gone', { hostName: 'gone', status: updatesStatus({ total: 9, security: 9 }) }),
  ];

  it('lists the rows of existing hosts with their state and actions', async () => {
    answers.listHostUpdates = () => ({ kind: 'hostUpdates', value: rows });
    act(() => root.render(<tab.UpdatesTab tabId="host-updates" visible />));
    await settle();
    expect(sentOf('listHostUpdates')).toHaveLength(1);
    expect(container.querySelector('.updates-status')!.textContent).toBe('1 with updates · 1 needs a reboot · 1 without an admin account');
    const shown = [...container.querySelectorAll('tr.update-row')].map((r) => r.getAttribute('data-host'));
    expect(shown).toEqual(['h3', 'h1', 'h2']);
    const web1 = container.querySelector('tr[data-host="h1"]')!.textContent!;
    expect(web1).toContain('3 updates (1 security)');
    expect(web1).toContain('Needed');
    const web2 = container.querySelector('tr[data-host="h2"]')!;
    expect(web2.textContent).toContain('Set up admin account…');
    expect(web2.querySelector<HTMLButtonElement>('button[aria-label="Check web-2 for updates now"]')!.title).toBe('Set up an admin account on this host first.');
    act(() => container.querySelector<HTMLInputElement>('.updates-head input[type="checkbox"]')!.click());
    expect([...container.querySelectorAll('tr.update-row')].map((r) => r.getAttribute('data-host'))).toEqual(['h1', 'h2']);
  });

  it('sums up all hosts and each view in the sidebar, and opens the tab with a view', async () => {
    answers.listHostUpdates = () => ({ kind: 'hostUpdates', value: rows });
    store.updatesStore.setState({ views: [{ id: 'v1', name: 'Lab only', hostIds: ['h3'], groupIds: [] }] });
    act(() => root.render(<sidebar.UpdatesSection />));
    await settle();
    const items = [...container.querySelectorAll('[role="listitem"]')];
    expect(items.map((i) => i.getAttribute('aria-label'))).toEqual(['All hosts', 'Lab only']);
    expect(items[0]!.getAttribute('title')).toBe('1 host with updates, 1 with security updates');
    expect(items[0]!.querySelector('.update-badge.critical')?.textContent).toBe('1');
    expect(items[1]!.getAttribute('title')).toBe('nothing waiting');
    act(() => (items[1] as HTMLElement).click());
    expect(store.updatesStore.getState().current).toBe('v1');
    expect(tabs.tabsStore.getState().tabs.map((t) => t.sessionId)).toEqual(['host-updates']);
    store.updatesStore.setState({ views: [] });
  });

  it.each([
    [[], 'Host updates: 0 host(s) with updates', ''],
    [[updatesStatus({ total: 2, security: 0 })], 'Host updates: 1 host(s) with updates', 'warning'],
    [[updatesStatus({ total: 2, security: 0 }), updatesStatus({ total: 1, security: 1 })], 'Host updates: 2 host(s) with updates, 1 with security updates', 'critical'],
  ])('names and colours the rail’s button by the worst host (%#)', (statuses, title, tone) => {
    store.updatesStore.setState({ infos: Object.fromEntries(statuses.map((status, i) => [`h${i + 1}`, updateRow(`h${i + 1}`, { status })])) });
    act(() => root.render(<sidebar.UpdatesRailButton />));
    const rail = container.querySelector('button')!;
    expect(rail.title).toBe(title);
    expect(rail.className.trim()).toBe(`icon-button updates-rail${tone ? ` ${tone}` : ''}`);
    act(() => rail.click());
    expect(tabs.tabsStore.getState().tabs.map((t) => t.sessionId)).toEqual(['host-updates']);
  });

  it('hides and shows sidebar sections from the sections menu, and stores the choice', () => {
    const labels = () => shell.sectionMenuItems(ui.uiStore.getState().sections).map((i) => (i === 'separator' ? '—' : `${i.label} | ${i.hint}`));
    expect(labels()).toEqual([
      '✓ Hosts | Shown; click to hide',
      '✓ Dashboards | Shown; click to hide',
      '✓ Workspaces | Shown; click to hide',
      '✓ Host updates | Shown; click to hide',
    ]);
    const updates = shell.sectionMenuItems(ui.uiStore.getState().sections)[3];
    if (updates === 'separator' || !updates) throw new Error('no entry');
    updates.onSelect();
    expect(labels()[3]).toBe('Host updates | Hidden; click to show');
    expect(JSON.parse(localStorage.getItem('qor.sidebarSections')!)).toEqual({ hosts: true, dashboards: true, workspaces: true, updates: false });
    ui.toggleSection('updates');
    expect(ui.uiStore.getState().sections.updates).toBe(true);
    localStorage.removeItem('qor.sidebarSections');
  });
});

describe('the updates menu', () => {
  const labels = (items: import('../base/ui/menu').MenuItem[]) =>
    items.map((i) => (i === 'separator' ? '—' : `${i.label}${i.disabled ? ' (disabled)' : ''}`));

  it.each<[string, import('./updates_menu').UpdatesTarget, string[]]>([
    ['a host', { kind: 'host', id: 'h1' }, ['Check for updates now', 'Update now…', 'Reboot…', 'Update settings…', 'Show in the Updates view']],
    ['selected hosts', { kind: 'hosts', ids: ['h1', 'h3'] }, ['Check for updates now', 'Update now…', 'Reboot…', 'Show in the Updates view']],
    ['a group', { kind: 'group', id: 'g1' }, ['Check for updates now', 'Update the group now…', 'Reboot the group…', 'Group update settings…', 'Show in the Updates view']],
  ])('for %s', async (_name, target, expected) => {
    const menu = await import('./updates_menu');
    expect(labels(menu.updatesMenuItems(target))).toEqual(expected);
  });

  it('checks a group’s hosts, its subgroups’ included, and offers no check for a group without hosts', async () => {
    const menu = await import('./updates_menu');
    core.coreDataStore.setState({
      tree: { groups: [...TREE.groups, { id: 'g2', parentId: 'g1', name: 'Web' }, { id: 'g3', parentId: null, name: 'Empty' }], hosts: [...TREE.hosts, { id: 'h4', groupId: 'g2', name: 'web-4' }] } as unknown as Tree,
    });
    expect(menu.targetHosts({ kind: 'group', id: 'g1' })).toEqual(['h1', 'h2', 'h4']);
    expect(labels(menu.updatesMenuItems({ kind: 'group', id: 'g3' }))[0]).toBe('Check for updates now (disabled)');
    answers.checkUpdates = () => ({ kind: 'hostUpdates', value: [] });
    const check = menu.updatesMenuItems({ kind: 'group', id: 'g1' })[0];
    if (check === 'separator' || !check) throw new Error('no entry');
    check.onSelect();
    await settle();
    expect(sentOf('checkUpdates').map((r) => r.hostIds)).toEqual([['h1', 'h2', 'h4']]);
  });
});

describe('the host and group editors', () => {
  it('edit a host’s update settings on its Updates step and a group’s in its Host updates section', async () => {
    answers.getUpdateSettings = (req) => ({ kind: 'updateSettings', value: { ...settingsView(), node: req.node } });
    act(() => root.render(<wizard.HostWizardHost />));
    act(() => ui.openWizard({ mode: 'edit', hostId: 'h1' }));
    await settle();
    expect(sentOf('getUpdateSettings')).toEqual([]);
    await click('Updates');
    expect(sentOf('getUpdateSettings').map((r) => r.node)).toEqual([{ kind: 'host', id: 'h1' }]);
    expect(button('Save update settings')).toBeDefined();
    act(() => ui.openWizard(null));
    act(() => root.render(<groupDialog.GroupDialogHost />));
    act(() => ui.openGroupDialog({ mode: 'edit', groupId: 'g1' }));
    await settle();
    const section = document.querySelector('section[aria-label="Host updates"]')!;
    expect(section.querySelector('h3')!.textContent).toBe('Host updates');
    expect(sentOf('getUpdateSettings').map((r) => r.node)).toEqual([{ kind: 'host', id: 'h1' }, { kind: 'group', id: 'g1' }]);
    expect(section.textContent).toContain('Rolling group');
    act(() => ui.openGroupDialog(null));
    // A new group has nothing stored yet: no section.
    act(() => ui.openGroupDialog({ mode: 'add', parentId: null }));
    expect(document.querySelector('section[aria-label="Host updates"]')).toBeNull();
    act(() => ui.openGroupDialog(null));
  });
});

// Windows names its account, Windows Hello and "this PC"; Linux has none of
// these and says the same in its own words.
describe('texts about this computer', () => {
  afterEach(() => {
    act(() => ui.openSettings(null));
    core.coreDataStore.setState({ vault: null, settings: null });
    envModule.setEnv(INFO);
  });

  it.each([
    {
      os: 'linux',
      securityTooltip: 'App password, system keyring and locking.',
      turnOffWarning: 'Anyone who can sign in to your user account will be able to open the vault.',
      windowHint: 'Local time of this computer; an end before the start runs past midnight.',
    },
    {
      os: 'windows',
      securityTooltip: 'App password, Windows Hello and locking.',
      turnOffWarning: 'Anyone who can sign in to your Windows account will be able to open the vault. Windows Hello unlock, if on, is turned off too.',
      windowHint: 'Local time of this PC; an end before the start runs past midnight.',
    },
  ])('the $os build words the security section, turning the password off and the maintenance window for its platform', async (c) => {
    envModule.setEnv({ ...INFO, os: c.os });
    answers.getSettings = () => ({ kind: 'settings', value: { autoLockMinutes: null } });
    answers.vaultKeystore = () => ({ kind: 'keystore', value: { kind: 'secretService', available: true, reason: null } });
    answers.getUpdateSettings = () => ({ kind: 'updateSettings', value: settingsView({ window: { days: ['sat'], startMinute: 60, endMinute: 240 } }) });
    core.setVault({ state: 'unlocked', passwordSet: true });

    act(() => root.render(<settingsDialog.SettingsHost />));
    act(() => ui.openSettings('security'));
    await settle();
    expect(button('Security')?.title).toBe(c.securityTooltip);
    await click('Turn off app password');
    expect(document.querySelector('.alert.warning')?.textContent).toBe(c.turnOffWarning);

    act(() => ui.openSettings(null));
    act(() => root.render(<editor.UpdateSettingsEditor node={{ kind: 'host', id: 'h1' }} />));
    await settle();
    const hints = [...document.querySelectorAll('.field-hint')].map((h) => h.textContent);
    expect(hints.filter((h) => h?.startsWith('Local time'))).toEqual([c.windowHint]);
  });
});
