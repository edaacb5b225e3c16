// @vitest-environment jsdom
// The folder sync tab: a pair's card with its state, a held plan's review
// and its answers, the editor keeping the engine's refusal beside the
// form, and the status-bar switch.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';
import type { SyncPair, SyncStatus } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let views: typeof import('./sync_views');
let store: typeof import('./sync_store');
let core: typeof import('../base/core_data');
let slots: typeof import('../base/main_view_slots');

const PAIR: SyncPair = {
  id: 'p1', name: 'Site', hostId: 'h1', accountId: null, localPath: '/home/u/site', remotePath: '/srv/site',
  direction: 'localToRemote', mode: 'automatic', deletions: 'trash', ignore: ['*.tmp'], remoteIntervalSecs: 300,
  useInotify: false, deleteLimitCount: 10, deleteLimitPercent: 0, trashRetentionDays: 30, enabled: true, initialized: false,
};
const HELD: SyncStatus = {
  pairId: 'p1', state: { state: 'waiting' }, lastRunAt: null, lastChanges: 0, detection: 'file system events',
  pending: { id: 'v1', pairId: 'p1', hold: { reason: 'firstRun' }, createdAt: 1, actions: [
    { path: 'd', kind: 'mkdir', size: 0 }, { path: 'd/a.txt', kind: 'create', size: 5 },
  ] },
};

const NIL = '00000000-0000-0000-0000-000000000000';
const REFUSAL = { code: 'invalidInput', message: 'choose both folders' };
// What saveSyncPair answers: this refusal, or (null) the pair as saved.
let saveRefusal: unknown = REFUSAL;
// Folders fsList cannot open ('sftp': the session does not connect).
let missing: string[] = [];

const sent = bridge.answerApi((req) => {
  if (req.cmd === 'syncApprove' || req.cmd === 'setSyncPaused' || req.cmd === 'syncDismiss') return { kind: 'unit', value: null };
  if (req.cmd === 'syncLog') return { kind: 'syncLog', value: [{ at: 0, level: 'info', message: 'copied', path: 'd/a.txt' }] };
  if (req.cmd === 'listSyncPairs') return { kind: 'syncPairs', value: [PAIR] };
  if (req.cmd === 'sftpOpen' && missing.includes('sftp')) throw { code: 'hostKey', message: 'host key changed' };
  if (req.cmd === 'sftpOpen') return { kind: 'sftp', value: { id: 's1', hostId: 'h1', title: 'box', home: '/home/u', connected: true } };
  if (req.cmd === 'sftpClose') return { kind: 'unit', value: null };
  if (req.cmd === 'fsList') {
    const path = req.path as string;
    if (missing.includes(path)) throw { code: 'notFound', message: 'no such folder' };
    const dir = (name: string) => ({ name, path: `${path}/${name}`, kind: 'dir', linkToDir: false, size: 0, modified: null, mode: null, uid: null, gid: null, owner: null, group: null, hidden: false });
    const file = { ...dir('notes.txt'), kind: 'file' };
    return { kind: 'dirListing', value: { path, parent: path === '/srv/site/www' ? '/srv/site' : '/', entries: path === '/srv/site' ? [dir('www'), file, dir('.git'), dir('assets')] : [] } };
  }
  if (req.cmd === 'saveSyncPair') {
    if (saveRefusal) throw saveRefusal;
    const pair = req.pair as SyncPair;
    return { kind: 'syncPair', value: { ...pair, id: pair.id === NIL ? 'p2' : pair.id, name: pair.name.trim() } };
  }
  throw { code: 'internal', message: `no ${req.cmd}` };
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  views = await import('./sync_views');
  store = await import('./sync_store');
  core = await import('../base/core_data');
  slots = await import('../base/main_view_slots');
  await import('./register');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  saveRefusal = REFUSAL;
  missing = [];
  store.resetSyncOnLock();
  store.syncStore.setState({ pairs: [PAIR], statuses: { p1: HELD } });
  core.coreDataStore.setState({ settings: { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [], syncPaused: false } });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
// Dialogs render outside the tab's own element.
const BOX = { id: 'h1', groupId: null, name: 'box', address: '10.0.0.9', port: 22, overrides: { username: 'me', credentialId: null, jumpHostId: null, profileId: null } };
const LIMITS_OFF = 'Both limits are off: in automatic mode any number of deletions is applied without asking.';
// The editor's fields by their labels, and typing into them as React sees it.
const labels = () => [...container.querySelectorAll('.sync-editor .field-label')].map((l) => l.textContent ?? '');
const labelled = (label: string) => [...container.querySelectorAll('.sync-editor label.field')].find((l) => l.querySelector('.field-label')?.textContent === label)!;
const input = (label: string) => labelled(label).querySelector('input')!;
const select = (label: string) => labelled(label).querySelector('select')!;
const selected = (label: string) => select(label).selectedOptions[0]?.textContent;
const number = (label: string) => container.querySelector<HTMLInputElement>(`.sync-editor input[aria-label="${label}"]`)!;
const check = (text: string) => [...container.querySelectorAll('.sync-editor label.check')].find((l) => l.textContent === text)!.querySelector('input')!;
const numbers = () => Object.fromEntries([...container.querySelectorAll<HTMLInputElement>('.sync-editor input[type="number"]')].map((i) => [i.getAttribute('aria-label'), i.value]));
function change(element: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string): void {
  const proto = Object.getPrototypeOf(element) as object;
  Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(element, value);
  element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}
const remoteBrowse = () => container.querySelector<HTMLButtonElement>('.sync-remote-folder button')!;
const pageButton = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);

describe('folder sync tab', () => {
  it('registers its tab, navigation button, switch and settings page after Files', () => {
    expect(slots.tabKind('folder-sync')?.noun).toBe('Folder sync');
    expect(slots.sidebarHeadButtons.map((s) => s.view)).toContain(views.SyncNavButton);
    expect(slots.railButtons.map((s) => s.view)).toContain(views.SyncNavButton);
    expect(slots.statusBarItems.map((s) => s.view)).toContain(views.SyncStatusBar);
    const page = slots.listSettingsPages().find((p) => p.id === 'sync');
    expect([page?.label, page?.section]).toEqual(['Folder sync', 'Files and sync']);
  });

  it('names the pairs waiting for review on its navigation button', () => {
    act(() => root.render(<views.SyncNavButton />));
    expect(container.querySelector('button')?.getAttribute('aria-label')).toBe('Folder sync, 1 waiting for review');
  });

  it('shows a held first run on its card and reviews it in a dialog that applies it', async () => {
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    const card = container.querySelector('.sync-card')!;
    expect(card.querySelector('.sync-state')?.textContent).toBe('Waiting for review');
    expect(card.querySelector('.sync-hold')?.textContent).toBe('2 changes waiting');
    expect([...card.querySelectorAll('.sync-place')].map((p) => p.textContent)).toEqual([
      'From (source) This computer /home/u/site', 'To (destination) deleted host /srv/site',
    ]);
    expect([...card.querySelectorAll('dd')].map((d) => d.textContent)).toEqual([
      'Automatic', 'To the trash, kept 30 days', 'file system events', 'never',
    ]);
    // A plan is held, so the first-run note gives way to it.
    expect(card.querySelector('.sync-first-run')).toBeNull();
    await act(async () => button('Review')!.click());
    await settle();
    const dialog = document.querySelector('.sync-review')!;
    expect(dialog.querySelector('.modal-title, h2')?.textContent).toBe('Review changes: Site');
    expect(dialog.querySelector('.sync-hold-banner strong')?.textContent).toBe('First run: review before anything changes');
    expect([...dialog.querySelectorAll('.sync-group')].map((g) => [g.querySelector('h4')?.textContent, [...g.querySelectorAll('.sync-path')].map((e) => e.textContent)])).toEqual([
      ['New files', ['d/a.txt']], ['New folders', ['d']],
    ]);
    expect(dialog.textContent).toContain('A first run cannot be dismissed. To stop it, edit or delete the pair.');
    expect(pageButton('Dismiss changes')).toBeUndefined();
    await act(async () => pageButton('Start syncing: apply 2 changes')!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'syncApprove')).toEqual({ cmd: 'syncApprove', id: 'p1', previewId: 'v1' });
    expect(document.querySelector('.sync-review')).toBeNull();
  });

  it.each([
    ['a newer plan', { ...HELD.pending!, id: 'v2', actions: [HELD.pending!.actions[0]!] }, 'The folders changed again and a new list replaced this one.'],
    ['no plan any more', null, 'These changes are no longer waiting (they were applied, dismissed, or the pair restarted).'],
  ])('keeps the list it opened with when the status brings %s', async (_name, pending, note) => {
    const approval = { ...HELD, pending: { ...HELD.pending!, hold: { reason: 'approval' as const } } };
    store.syncStore.setState({ statuses: { p1: approval } });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('Review')!.click());
    act(() => store.putSyncStatus({ ...approval, pending: pending && { ...pending, hold: { reason: 'approval' } } }));
    const dialog = () => document.querySelector('.sync-review')!;
    expect(dialog().querySelector('.sync-stale')?.textContent).toContain(note);
    expect(dialog().querySelectorAll('.sync-path').length).toBe(2);
    expect([pageButton('Apply 2 changes')?.disabled, pageButton('Dismiss changes')?.disabled]).toEqual([true, true]);
    if (pending) {
      await act(async () => pageButton('Show the new list')!.click());
      expect(dialog().querySelectorAll('.sync-path').length).toBe(1);
      expect([pageButton('Apply 1 change')?.disabled, dialog().querySelector('.sync-stale')]).toEqual([false, null]);
    }
  });

  it('keeps an engine refusal to apply in the review dialog', async () => {
    const original = bridge.answers.get('api')!;
    bridge.answers.set('api', (args) => {
      const request = (args.request as { command: { cmd: string } }).command;
      if (request.cmd === 'syncApprove') return Promise.reject({ code: 'invalidInput', message: 'this plan is stale' });
      return original(args);
    });
    try {
      act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
      await act(async () => button('Review')!.click());
      await act(async () => pageButton('Start syncing: apply 2 changes')!.click());
      await settle();
      expect(document.querySelector('.sync-review [role="alert"]')?.textContent).toBe('This plan is stale');
    } finally {
      bridge.answers.set('api', original);
    }
  });

  it.each<[string, 'done' | 'failed', string[]]>([
    ['ends well', 'done', ['Applying 2 changes to Site…']],
    ['fails after it began', 'failed', ['Applying 2 changes to Site…', 'Could not apply the changes to Site: the connection was lost']],
  ])('closes the review once a long apply is under way and shows its progress on the card: %s', async (_name, end, messages) => {
    const toasts = await import('../base/ui/toasts');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    // The notice that raised the review goes with the held plan; another pair's stays.
    toasts.toast.info('Folder sync, Site: First run: 2 changes to review', { label: 'Review', run: () => undefined });
    toasts.toast.info('Folder sync, Docs: First run: 1 change to review', { label: 'Review', run: () => undefined });
    // The engine answers an approval once the plan is applied; meanwhile it
    // reports the apply's progress.
    let finish: (ok: boolean) => void = () => undefined;
    const original = bridge.answers.get('api')!;
    bridge.answers.set('api', (args) => {
      const request = (args.request as { command: { cmd: string } }).command;
      if (request.cmd !== 'syncApprove') return original(args);
      sent.push(request as never);
      return new Promise((resolve, reject) => {
        finish = (ok) => (ok ? resolve({ kind: 'unit', value: null }) : reject({ code: 'io', message: 'the connection was lost' }));
      });
    });
    try {
      act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
      await act(async () => button('Review')!.click());
      await act(async () => pageButton('Start syncing: apply 2 changes')!.click());
      expect(document.querySelector('.sync-review')).not.toBeNull();
      expect(document.querySelector('.sync-review .sync-stale')).toBeNull();
      // The plan is taken: with no progress yet, no word that it vanished.
      act(() => store.putSyncStatus({ ...HELD, state: { state: 'scanning' }, pending: null }));
      expect(document.querySelector('.sync-review .sync-stale')).toBeNull();
      act(() => store.putSyncStatus({ ...HELD, state: { state: 'applying', done: 0, total: 2 }, pending: null }));
      expect(document.querySelector('.sync-review')).toBeNull();
      act(() => store.putSyncStatus({ ...HELD, state: { state: 'applying', done: 1, total: 2 }, pending: null }));
      expect(container.querySelector('.sync-card .sync-state')?.textContent).toBe('Applying 1 of 2');
      await act(async () => {
        finish(end === 'done');
        await settle();
      });
      expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(['Folder sync, Docs: First run: 1 change to review', ...messages]);
      expect(document.querySelector('.sync-review')).toBeNull();
    } finally {
      bridge.answers.set('api', original);
    }
  });

  it.each<[string, SyncStatus['state'][], string | null]>([
    ['an offline state', [{ state: 'offline', message: 'no route to host' }], 'No route to host. Syncing retries automatically.'],
    ['a scan after an error', [{ state: 'error', message: 'disk full' }, { state: 'scanning' }], 'Disk full. Retrying now…'],
    ['a scan after a scan after an error', [{ state: 'error', message: 'disk full' }, { state: 'scanning' }, { state: 'scanning' }], 'Disk full. Retrying now…'],
    ['an idle state after a retried scan', [{ state: 'error', message: 'disk full' }, { state: 'scanning' }, { state: 'idle' }], null],
  ])('details %s on the card', (_name, states, detail) => {
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    for (const state of states) act(() => store.putSyncStatus({ ...HELD, state, pending: null }));
    expect(container.querySelector('.sync-state-detail')?.textContent ?? null).toBe(detail);
  });

  it('reads the log in a dialog with level and text filters', async () => {
    const today = Date.now();
    const entries = [
      { at: today, level: 'error', message: 'could not copy', path: 'd/b.txt' },
      { at: today, level: 'warning', message: 'skipped a link', path: 'lnk' },
      { at: today, level: 'info', message: 'copied', path: 'd/a.txt' },
    ];
    const original = bridge.answers.get('api')!;
    bridge.answers.set('api', (args) => {
      const request = (args.request as { command: { cmd: string; limit?: number } }).command;
      if (request.cmd === 'syncLog') {
        sent.push(request as never);
        return Promise.resolve({ kind: 'syncLog', value: entries });
      }
      return original(args);
    });
    try {
      act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
      await act(async () => button('Log')!.click());
      await settle();
      expect(sent.find((r) => r.cmd === 'syncLog')).toEqual({ cmd: 'syncLog', id: 'p1', limit: 500 });
      const dialog = document.querySelector('.sync-log-dialog')!;
      expect(dialog.querySelector('.modal-title, h2')?.textContent).toBe('Activity log: Site');
      expect(dialog.textContent).toContain('Newest first, up to 500 entries.');
      const rows = () => [...dialog.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')].slice(1).map((c) => c.textContent));
      expect(rows()).toEqual([['Error', 'Could not copy', 'd/b.txt'], ['Warning', 'Skipped a link', 'lnk'], ['Info', 'Copied', 'd/a.txt']]);
      const level = dialog.querySelector<HTMLSelectElement>('select')!;
      expect([...level.options].map((o) => o.textContent)).toEqual(['All', 'Warnings and errors (2)', 'Errors (1)']);
      await act(async () => {
        level.value = 'problems';
        level.dispatchEvent(new Event('change', { bubbles: true }));
      });
      expect(rows().map((r) => r[0])).toEqual(['Error', 'Warning']);
      const filter = dialog.querySelector<HTMLInputElement>('input[type="search"]')!;
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(filter, 'nothing like it');
        filter.dispatchEvent(new Event('input', { bubbles: true }));
      });
      expect(dialog.querySelector('.sync-log-empty')?.textContent).toBe('No entries match.');
      // A run that moves on reads the log again.
      const before = sent.filter((r) => r.cmd === 'syncLog').length;
      act(() => store.putSyncStatus({ ...HELD, state: { state: 'idle' }, pending: null, lastRunAt: today }));
      await settle();
      expect(sent.filter((r) => r.cmd === 'syncLog').length).toBe(before + 1);
    } finally {
      bridge.answers.set('api', original);
    }
  });

  it('shows the paused banner, and "Sync now" then only warns and offers to resume', async () => {
    const toasts = await import('../base/ui/toasts');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    core.coreDataStore.setState({ settings: { ...core.coreDataStore.getState().settings!, syncPaused: true } });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    const banner = container.querySelector('.sync-paused')!;
    expect(banner.textContent).toBe('All syncing is paused. Nothing is scanned, copied or deleted until you resume. Resume syncing');
    await act(async () => button('Sync now')!.click());
    expect(sent.some((r) => r.cmd === 'syncNow')).toBe(false);
    const shown = toasts.toastStore.getState().toasts.map((t) => [t.message, t.actions?.map((a) => a.label)]);
    expect(shown).toEqual([['All syncing is paused, so Site was not synced. Resume syncing to scan it now.', ['Resume syncing']]]);
    await act(async () => button('Resume syncing')!.click());
    await settle();
    expect(sent.filter((r) => r.cmd === 'setSyncPaused')).toEqual([{ cmd: 'setSyncPaused', paused: false }]);
    expect(container.querySelector('.sync-paused')).toBeNull();
  });

  it.each<[string, Partial<SyncPair>, 'approval' | 'firstRun', boolean, string, string | null, string[]]>([
    ['applies while paused only with a warning', {}, 'approval', true, 'Apply 2 changes', null,
      ['All syncing is paused, so nothing was applied to Site. The changes stay waiting; resume syncing, then apply them.']],
    ['asks before deleting permanently', { deletions: 'delete' }, 'approval', false, 'Apply 2 changes',
      'This pair deletes permanently. Applying deletes 1 file and overwrites 1 file on deleted host without keeping a copy.', ['Applying 2 changes to Site…']],
    ['dismisses with its own message', {}, 'approval', false, 'Dismiss changes', null,
      ['Dismissed the changes for Site. They are offered again when something else changes in the source.']],
  ])('%s', async (_name, change, reason, paused, press, confirm, messages) => {
    const toasts = await import('../base/ui/toasts');
    const { uiStore } = await import('../base/ui_store');
    const dialogs = await import('../base/ui/dialogs');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    dialogs.answerChoice(null);
    const pair = { ...PAIR, ...change };
    const plan = { ...HELD.pending!, hold: { reason }, actions: [{ path: 'gone.txt', kind: 'delete' as const, size: 3 }, { path: 'a.txt', kind: 'update' as const, size: 4 }] };
    store.syncStore.setState({ pairs: [pair], statuses: { p1: { ...HELD, pending: plan } } });
    core.coreDataStore.setState({ settings: { ...core.coreDataStore.getState().settings!, syncPaused: paused } });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('Review')!.click());
    expect(pageButton('Apply 2 changes')!.className).toBe(change.deletions === 'delete' ? 'button danger' : 'button primary');
    await act(async () => pageButton(press)!.click());
    await settle();
    expect(uiStore.getState().choice?.message ?? null).toBe(confirm);
    if (confirm) {
      expect(uiStore.getState().choice?.buttons.map((b) => b.label)).toEqual(['Cancel', 'Apply and delete permanently']);
      await act(async () => dialogs.answerChoice(true));
      await settle();
    }
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(messages);
    const approved = sent.some((r) => r.cmd === 'syncApprove');
    expect(approved).toBe(press.startsWith('Apply') && !paused);
    // A paused apply keeps the dialog, with its pause note; an answered one closes it.
    expect(document.querySelector('.sync-review .sync-paused') !== null).toBe(paused);
    expect(document.querySelector('.sync-review') !== null).toBe(paused);
  });

  it.each([
    ['with a held plan', HELD, "The pair's activity log is deleted, and the changes waiting for review are discarded."],
    ['with nothing held', { ...HELD, state: { state: 'idle' as const }, pending: null }, "The pair's activity log is deleted."],
  ])('asks before deleting a pair %s', async (_name, status, ending) => {
    const { uiStore } = await import('../base/ui_store');
    const dialogs = await import('../base/ui/dialogs');
    store.syncStore.setState({ statuses: { p1: status } });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('Delete')!.click());
    const choice = uiStore.getState().choice!;
    expect([choice.title, choice.message, choice.buttons.map((b) => b.label)]).toEqual(['Delete sync pair?', 'Stop syncing "Site" and delete the pair?', ['Cancel', 'Delete pair']]);
    expect(choice.detail).toBe(`No files are touched: both folders, and the .qor-trash folder in the destination, stay exactly as they are. ${ending}`);
    await act(async () => dialogs.answerChoice(false));
    await settle();
    expect(sent.some((r) => r.cmd === 'deleteSyncPair')).toBe(false);
  });

  it.each([
    ['disables', true, 'Disable', 'Could not disable Site: choose both folders'],
    ['enables', false, 'Enable', 'Could not enable Site: choose both folders'],
  ])('%s a pair by saving it with the switch flipped, saying so when refused', async (_name, enabled, press, message) => {
    const toasts = await import('../base/ui/toasts');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    store.syncStore.setState({ pairs: [{ ...PAIR, enabled }] });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button(press)!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'saveSyncPair')?.pair).toMatchObject({ id: 'p1', enabled: !enabled });
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual([message]);
  });

  it.each<[string, SyncPair[], Record<string, SyncStatus>, string]>([
    ['no pairs', [], {}, 'No sync pairs yet.'],
    ['one pair, held', [PAIR], { p1: HELD }, '1 sync pair, 1 enabled, 1 waiting for review.'],
    ['two pairs, one off', [PAIR, { ...PAIR, id: 'p2', name: 'Docs', enabled: false }], {}, '2 sync pairs, 1 enabled.'],
  ])('sums up %s on the settings page', (_name, pairs, statuses, summary) => {
    store.syncStore.setState({ pairs, statuses });
    act(() => root.render(<views.SyncSettingsPage />));
    expect(container.querySelector('.check-text')?.textContent).toBe('Pause all syncing');
    expect(container.querySelector('.sync-summary')?.textContent).toBe(summary);
    expect(container.textContent).toContain('Pairs are created and edited in the Folder sync view.');
    expect(button('Open Folder sync')).toBeDefined();
    expect(container.querySelector('.sync-safety summary')?.textContent).toBe('How folder sync protects your files');
  });

  it.each<[string, unknown, Partial<SyncPair>, string, string]>([
    ['both folders, the local one empty', REFUSAL, { localPath: '' }, '.sync-local-folder', 'Choose both folders'],
    ['both folders, the remote one empty', REFUSAL, { remotePath: '' }, '.sync-remote-folder', 'Choose both folders'],
    ['the whole drive', { code: 'invalidInput', message: 'mirroring a whole drive is not allowed; pick a folder' }, {},
      '.sync-local-folder', 'Mirroring a whole drive is not allowed; pick a folder'],
    ['a name', { code: 'invalidInput', message: 'enter a name (up to 100 characters)' }, {}, 'label:has(> input[placeholder="e.g. Website"]) + [role="alert"]',
      'Enter a name (up to 100 characters)'],
    ['something no field names', { code: 'internal', message: 'store is locked' }, {}, 'h3 + [role="alert"]', 'Store is locked'],
    ['a failure without a code', 'bridge gone', {}, 'h3 + [role="alert"]', 'Could not save the sync pair: bridge gone'],
  ])('shows an engine refusal naming %s at its place', async (_name, refusal, change, where, text) => {
    saveRefusal = refusal;
    store.editPair({ ...PAIR, ...change });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('Save')!.click());
    await settle();
    expect([...container.querySelectorAll('.sync-editor [role="alert"]')].map((e) => e.textContent)).toEqual([text]);
    expect(container.querySelector(`.sync-editor ${where}`)?.textContent).toContain(text);
    expect(sent.find((r) => r.cmd === 'saveSyncPair')?.pair).toMatchObject({ id: 'p1', ignore: ['*.tmp'], ...change });
  });

  it('starts a new pair with the defaults, refuses it without a host and says what the first run does', async () => {
    const toasts = await import('../base/ui/toasts');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    saveRefusal = null;
    const alpha = { ...BOX, id: 'h0', name: 'alpha', address: '10.0.0.8' };
    core.coreDataStore.setState({ tree: { ...core.coreDataStore.getState().tree, groups: [], hosts: [BOX, alpha] } as never });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('New sync pair…')!.click());
    const editor = container.querySelector('.sync-editor')!;
    expect(editor.querySelector('h3')?.textContent).toBe('New sync pair');
    expect(labels()).toEqual(['Name', 'Host', 'Folder on this computer', 'Folder on the host', 'When changes are found',
      'When a file is deleted on the source', 'Ignore rules']);
    expect([...select('Host').options].map((o) => o.textContent)).toEqual(['Choose a host…', 'alpha (10.0.0.8)', 'box (10.0.0.9)']);
    expect(selected('When changes are found')).toBe('Ask me first (recommended)');
    expect(selected('When a file is deleted on the source')).toBe('Move to the trash folder (recommended)');
    expect(numbers()).toEqual({ 'Days in the trash': '30', 'Deleted files limit': '20', 'Deleted share limit': '10', 'Check interval in seconds': '60' });

    await act(async () => button('Save')!.click());
    expect([...editor.querySelectorAll('[role="alert"]')].map((e) => e.textContent)).toEqual(['Choose a host.']);
    expect(sent.some((r) => r.cmd === 'saveSyncPair')).toBe(false);

    await act(async () => change(select('Host'), 'h1'));
    expect(labels()).toContain('Folder on box');
    await act(async () => change(input('Name'), ' Website '));
    await act(async () => change(input('Folder on this computer'), '/home/u/site'));
    await act(async () => change(input('Folder on box'), '~/site'));
    await act(async () => change(editor.querySelector('textarea')!, ' *.tmp \n\n  \nnode_modules/'));
    await act(async () => button('Save')!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'saveSyncPair')?.pair).toEqual({
      id: NIL, name: ' Website ', hostId: 'h1', accountId: null, localPath: '/home/u/site', remotePath: '~/site',
      direction: 'localToRemote', mode: 'notify', deletions: 'trash', ignore: ['*.tmp', 'node_modules/'], remoteIntervalSecs: 60,
      useInotify: true, deleteLimitCount: 20, deleteLimitPercent: 10, trashRetentionDays: 30, enabled: true, initialized: false,
    });
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(['Created "Website". Its first run is a preview: nothing changes until you apply it.']);
    expect(store.syncStore.getState().pairs.map((p) => [p.id, p.name])).toEqual([['p1', 'Site'], ['p2', 'Website']]);
    expect(container.querySelector('.sync-editor')).toBeNull();
  });

  it.each<[string, Record<string, string>, Record<string, string> | null]>([
    ['an interval of 9', { 'Check interval in seconds': '9' }, { 'Check interval in seconds': 'The check interval must be a whole number of seconds, at least 10.' }],
    ['an interval of 10.5', { 'Check interval in seconds': '10.5' }, { 'Check interval in seconds': 'The check interval must be a whole number of seconds, at least 10.' }],
    ['an interval of 10', { 'Check interval in seconds': '10' }, null],
    ['a share of 101 %', { 'Deleted share limit': '101' }, { 'Deleted share limit': 'Delete limits must be whole numbers (the share from 0 to 100 %).' }],
    ['a file count of -1', { 'Deleted files limit': '-1' }, { 'Deleted files limit': 'Delete limits must be whole numbers (the share from 0 to 100 %).' }],
    ['no trash days', { 'Days in the trash': '0' }, { 'Days in the trash': 'Keep trashed files for at least 1 day.' }],
    ['the interval before the limits', { 'Check interval in seconds': '', 'Deleted share limit': '500' },
      { 'Check interval in seconds': 'The check interval must be a whole number of seconds, at least 10.' }],
  ])('checks %s before sending, at its field', async (_name, typed, refused) => {
    saveRefusal = null;
    store.editPair({ ...PAIR, direction: 'remoteToLocal' });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    for (const [label, value] of Object.entries(typed)) await act(async () => change(number(label), value));
    await act(async () => button('Save')!.click());
    await settle();
    const shown = [...container.querySelectorAll('.sync-editor [role="alert"]')];
    if (refused) {
      const [label, text] = Object.entries(refused)[0]!;
      expect(shown.map((e) => e.textContent)).toEqual([text]);
      // The refusal sits beside the input it is about.
      expect(number(label).closest('.sync-inline')?.textContent).toContain(text);
    }
    expect(shown.length === 0).toBe(refused === null);
    expect(sent.some((r) => r.cmd === 'saveSyncPair')).toBe(refused === null);
  });

  it.each<[string, Partial<SyncPair>, string[], boolean]>([
    ['automatic with both limits off', { mode: 'automatic', deleteLimitCount: 0, deleteLimitPercent: 0 }, [LIMITS_OFF], true],
    ['asking first with both limits off', { mode: 'notify', deleteLimitCount: 0, deleteLimitPercent: 0 }, [], true],
    ['never deleting with both limits off', { mode: 'automatic', deletions: 'never', deleteLimitCount: 0, deleteLimitPercent: 0 }, [], true],
    ['automatic with one limit on', { mode: 'automatic', deleteLimitCount: 0, deleteLimitPercent: 5 }, [], true],
    ['deleting permanently', { deletions: 'delete' }, ['Permanent deletion keeps no copy of deleted or overwritten files. Use the trash unless you are sure.'], false],
  ])('warns about deletions %s', async (_name, change, warnings, trashDays) => {
    store.editPair({ ...PAIR, ...change });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    expect([...container.querySelectorAll('.sync-editor .field-hint.warning, .sync-editor .field-hint.error')].map((e) => e.textContent)).toEqual(warnings);
    expect(container.querySelector('input[aria-label="Days in the trash"]') !== null).toBe(trashDays);
  });

  it.each<[string, SyncPair['direction'], string[], string[], boolean]>([
    ['this computer', 'localToRemote', ['Folder on this computer', 'Folder on box'], ['Source', 'Destination'], true],
    ['the host', 'remoteToLocal', ['Folder on box', 'Folder on this computer'], ['Source', 'Destination'], false],
  ])('puts the source first when it is %s, and finds changes on the host only from the host', async (_name, direction, folders, roles, off) => {
    core.coreDataStore.setState({ tree: { ...core.coreDataStore.getState().tree, groups: [], hosts: [BOX] } as never });
    store.editPair({ ...PAIR, direction });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    expect(labels().filter((l) => l.startsWith('Folder on'))).toEqual(folders);
    expect([...container.querySelectorAll('.sync-role')].map((e) => e.textContent)).toEqual(roles);
    expect([...container.querySelectorAll('.sync-direction .check-text')].map((e) => e.textContent)).toEqual(['This computer → box', 'box → this computer']);
    expect(container.querySelector('.sync-editor legend:not(.sync-direction legend)')).not.toBeNull();
    expect(number('Check interval in seconds').disabled).toBe(off);
    expect(check('Use inotifywait when the host has it').disabled).toBe(off);
  });

  it.each<[string, Partial<SyncPair>, boolean, string | null, string]>([
    ['the name', { name: 'Site 2' }, false, null, 'Saved "Site 2".'],
    ['the name with a plan held', { name: 'Site 2' }, true, 'Saving restarts', 'Saved "Site 2".'],
    ['the remote folder', { remotePath: '/srv/other' }, true, 'This starts the pair over.', 'Saved "Site". It starts over with a first-run preview.'],
    ['the direction', { direction: 'remoteToLocal' }, false, 'This starts the pair over.', 'Saved "Site". It starts over with a first-run preview.'],
    ['only spaces around a folder', { localPath: ' /home/u/site ' }, false, null, 'Saved "Site".'],
  ])('editing %s says whether the pair starts over', async (_name, edit, held, note, message) => {
    const toasts = await import('../base/ui/toasts');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    saveRefusal = null;
    store.syncStore.setState({ statuses: { p1: held ? HELD : { ...HELD, state: { state: 'idle' }, pending: null } } });
    store.editPair(PAIR);
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    expect(container.querySelector('.sync-editor h3')?.textContent).toBe('Edit sync pair "Site"');
    // With a plan held, saving at all sets the plan aside.
    expect(container.querySelector('.sync-restart')?.textContent?.startsWith('Saving restarts') ?? false).toBe(held);
    act(() => store.changeEditing(edit));
    const shown = container.querySelector('.sync-restart')?.textContent ?? null;
    expect(note === null ? shown : shown?.startsWith(note)).toBe(note === null ? null : true);
    await act(async () => button('Save')!.click());
    await settle();
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual([message]);
  });

  it('picks the remote folder on an SFTP session it closes again', async () => {
    core.coreDataStore.setState({ tree: { ...core.coreDataStore.getState().tree, groups: [], hosts: [BOX] } as never });
    store.editPair(PAIR);
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => remoteBrowse().click());
    await settle();
    expect(sent.find((r) => r.cmd === 'sftpOpen')?.target).toEqual({ kind: 'host', hostId: 'h1', accountId: null });
    const picker = container.querySelector('.sync-picker')!;
    expect(picker.getAttribute('aria-label')).toBe('Choose a folder on box');
    const folders = () => [...picker.querySelectorAll('li button')].map((b) => b.textContent);
    const crumbs = () => [...picker.querySelectorAll('.sync-crumbs button')].map((b) => b.textContent);
    // Only folders, sorted, the hidden ones when asked for.
    expect(folders()).toEqual(['assets', 'www']);
    expect(crumbs()).toEqual(['/', 'srv', 'site']);
    await act(async () => [...picker.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')][0]!.click());
    expect(folders()).toEqual(['.git', 'assets', 'www']);
    await act(async () => button('www')!.click());
    await settle();
    expect(picker.querySelector('.muted')?.textContent).toBe('No folders here.');
    await act(async () => button('Up one level')!.click());
    await settle();
    expect(picker.getAttribute('data-path')).toBe('/srv/site');
    await act(async () => button('www')!.click());
    await settle();
    await act(async () => button('Use this folder')!.click());
    await settle();
    expect(store.syncStore.getState().editing?.remotePath).toBe('/srv/site/www');
    expect(sent.some((r) => r.cmd === 'sftpClose' && r.id === 's1')).toBe(true);
  });

  it.each<[string, string, string[], string | null]>([
    ['an absolute path', '/srv/site', ['/srv/site'], null],
    ['a path under the home folder', '~/site', ['/home/u/site'], null],
    ['the home folder', '~', ['/home/u'], null],
    ['a relative path', 'site', ['/home/u'], null],
    ['a folder that cannot be listed', '/missing', ['/missing', '/home/u'], null],
    ['a home folder that cannot be listed', '~/gone', ['/home/u/gone', '/home/u'], 'Could not open /home/u: no such folder'],
  ])('opens the picker at %s', async (_name, remotePath, listed, error) => {
    missing = remotePath === '~/gone' ? ['/home/u/gone', '/home/u'] : ['/missing'];
    store.editPair({ ...PAIR, remotePath });
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => remoteBrowse().click());
    await settle();
    expect(sent.filter((r) => r.cmd === 'fsList').map((r) => r.path)).toEqual(listed);
    expect(container.querySelector('.sync-picker .field-error')?.textContent ?? null).toBe(error);
  });

  it('says when the picker cannot connect', async () => {
    missing = ['sftp'];
    core.coreDataStore.setState({ tree: { ...core.coreDataStore.getState().tree, groups: [], hosts: [BOX] } as never });
    store.editPair(PAIR);
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => remoteBrowse().click());
    await settle();
    expect(container.querySelector('.sync-picker .field-error')?.textContent).toBe('Could not connect to box: host key changed');
  });

  it('offers the host\'s logins under "Log in as" only when there is a choice', async () => {
    const accounts = await import('../base/accounts');
    const host = { id: 'h1', groupId: null, name: 'box', address: '10.0.0.9', port: 22, overrides: { username: 'me', credentialId: null, jumpHostId: null, profileId: null } };
    core.coreDataStore.setState({ tree: { ...core.coreDataStore.getState().tree, groups: [], hosts: [host] } as never });
    const label = () => [...container.querySelectorAll('.field-label')].map((l) => l.textContent);
    const choices = () => [...container.querySelectorAll('select')].find((s) => s.closest('label')?.textContent?.startsWith('Log in as'));

    accounts.accountsStore.setState({ list: [], loaded: true });
    store.editPair(PAIR);
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    expect(label()).not.toContain('Log in as');

    act(() => accounts.accountsStore.setState({ list: [{ id: 'a1', owner: { kind: 'host', id: 'h1' }, label: 'Deploy', username: 'deploy', credentialId: null, role: 'user', sortOrder: 0 }], loaded: true }));
    expect([...choices()!.options].map((o) => o.textContent)).toEqual(['Default (me)', 'Deploy (deploy)']);
    await act(async () => {
      choices()!.value = 'a1';
      choices()!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(store.syncStore.getState().editing?.accountId).toBe('a1');
    await act(async () => remoteBrowse().click());
    await settle();
    expect(sent.find((r) => r.cmd === 'sftpOpen')?.target).toEqual({ kind: 'host', hostId: 'h1', accountId: 'a1' });

    // A stored account the host no longer has stays visible as such.
    act(() => accounts.accountsStore.setState({ list: [], loaded: true }));
    expect([...choices()!.options].map((o) => o.textContent)).toEqual(['Default (me)', 'An account that is not available on this host']);
    expect(choices()!.value).toBe('a1');
  });

});

describe('the status-bar switch', () => {
  const PAIR2: SyncPair = { ...PAIR, id: 'p2', name: 'Docs' };
  const idle = (pairId: string): SyncStatus => ({ ...HELD, pairId, state: { state: 'idle' }, pending: null });
  const setPausedTo = (syncPaused: boolean) =>
    core.coreDataStore.setState({ settings: { ...core.coreDataStore.getState().settings!, syncPaused } });
  const shown = () => [...container.querySelectorAll('button')].map((b) => [b.textContent, b.title || null, b.getAttribute('aria-pressed')]);

  it.each([
    ['no pairs, syncing', [], {}, false, []],
    ['no pairs, paused', [], {}, true, [['Sync paused', 'Resume folder syncing', 'false']]],
    ['a pair, syncing', [PAIR], { p1: idle('p1') }, false, [['Sync', 'Pause all folder syncing', 'true']]],
    ['a pair, paused', [PAIR], { p1: idle('p1') }, true, [['Sync paused', 'Resume folder syncing', 'false']]],
    ['one plan held', [PAIR, PAIR2], { p1: HELD, p2: idle('p2') }, false, [['Sync', 'Pause all folder syncing', 'true'], ['1 waiting', null, null]]],
    ['two plans held, paused', [PAIR, PAIR2], { p1: HELD, p2: { ...HELD, pairId: 'p2' } }, true,
      [['Sync paused', 'Resume folder syncing', 'false'], ['2 waiting', null, null]]],
    ['a held plan of a pair that is gone', [PAIR2], { p1: HELD, p2: idle('p2') }, false, [['Sync', 'Pause all folder syncing', 'true']]],
  ])('with %s shows what it should', (_name, pairs, statuses, paused, buttons) => {
    store.syncStore.setState({ pairs, statuses });
    setPausedTo(paused);
    act(() => root.render(<views.SyncStatusBar />));
    expect(shown()).toEqual(buttons);
  });

  it.each([
    ['pauses at once', false, null, 'Sync paused', [], true],
    ['resumes at once', true, null, 'Sync', [], false],
    ['turns back when pausing is refused', false, 'the store is busy', 'Sync', ['Could not pause syncing: the store is busy'], false],
    ['turns back when resuming is refused', true, 'the store is busy', 'Sync paused', ['Could not resume syncing: the store is busy'], true],
  ])('%s', async (_name, before, refusal, after, errors, stored) => {
    const toasts = await import('../base/ui/toasts');
    for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
    const original = bridge.answers.get('api')!;
    let answer: (() => void) | undefined;
    bridge.answers.set('api', (args) => {
      const request = (args.request as { command: { cmd: string } }).command;
      if (request.cmd !== 'setSyncPaused') return original(args);
      sent.push(request as never);
      return new Promise((resolve, reject) => {
        answer = () => (refusal ? reject({ code: 'internal', message: refusal }) : resolve({ kind: 'unit', value: null }));
      });
    });
    try {
      setPausedTo(before);
      act(() => root.render(<views.SyncStatusBar />));
      await act(async () => button(before ? 'Sync paused' : 'Sync')!.click());
      // The switch has turned before the engine answers.
      expect(button(before ? 'Sync' : 'Sync paused')).toBeDefined();
      expect(sent.filter((r) => r.cmd === 'setSyncPaused')).toEqual([{ cmd: 'setSyncPaused', paused: !before }]);
      await act(async () => answer!());
      await settle();
      expect(button(after)).toBeDefined();
      expect(core.coreDataStore.getState().settings?.syncPaused).toBe(stored);
      expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(errors);
    } finally {
      bridge.answers.set('api', original);
    }
  });

  it.each([
    ['one held plan opens its review', { p1: HELD, p2: idle('p2') }, 'p1'],
    ['several open the tab', { p1: HELD, p2: { ...HELD, pairId: 'p2' } }, null],
  ])('%s', async (_name, statuses, selected) => {
    store.syncStore.setState({ pairs: [PAIR, PAIR2], statuses, previewPairId: null });
    act(() => root.render(<views.SyncStatusBar />));
    await act(async () => container.querySelector<HTMLButtonElement>('.sync-waiting')!.click());
    await settle();
    const terminal = await import('../terminal');
    expect(terminal.tabsStore.getState().tabs.some((t) => t.kind === 'folder-sync')).toBe(true);
    expect(store.syncStore.getState().previewPairId).toBe(selected);
  });
});
