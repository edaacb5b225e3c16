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

const sent = bridge.answerApi((req) => {
  if (req.cmd === 'syncApprove' || req.cmd === 'setSyncPaused' || req.cmd === 'syncDismiss') return { kind: 'unit', value: null };
  if (req.cmd === 'syncLog') return { kind: 'syncLog', value: [{ at: 0, level: 'info', message: 'copied', path: 'd/a.txt' }] };
  if (req.cmd === 'listSyncPairs') return { kind: 'syncPairs', value: [PAIR] };
  if (req.cmd === 'sftpOpen') return { kind: 'sftp', value: { id: 's1', hostId: 'h1', title: 'box', home: '/home/u', connected: true } };
  if (req.cmd === 'sftpClose') return { kind: 'unit', value: null };
  if (req.cmd === 'fsList') {
    const path = req.path as string;
    const dir = (name: string) => ({ name, path: `${path}/${name}`, kind: 'dir', linkToDir: false, size: 0, modified: null, mode: null, uid: null, gid: null, owner: null, group: null, hidden: false });
    const file = { ...dir('notes.txt'), kind: 'file' };
    return { kind: 'dirListing', value: { path, parent: '/', entries: path === '/srv/site' ? [dir('www'), file] : [] } };
  }
  if (req.cmd === 'saveSyncPair') throw { code: 'invalidInput', message: 'choose both folders' };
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

  it('reviews a held first run and applies it, with no dismissal offered', async () => {
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    expect(container.querySelector('.sync-state')?.textContent).toBe('Waiting for review');
    expect(container.querySelector('.sync-hold')?.textContent).toBe('First run: 2 changes to review');
    await act(async () => button('Review')!.click());
    await settle();
    const lines = [...container.querySelectorAll('.sync-action')].map((li) => li.textContent);
    expect(lines).toEqual(['Create folder d', 'Copy d/a.txt']);
    expect(button('Dismiss')).toBeUndefined();
    expect(container.querySelector('.sync-log')?.textContent).toContain('copied — d/a.txt');
    await act(async () => button('Apply 2 changes')!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'syncApprove')).toEqual({ cmd: 'syncApprove', id: 'p1', previewId: 'v1' });
  });

  it('keeps the engine refusal beside the editor', async () => {
    store.editPair(PAIR);
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('Save')!.click());
    await settle();
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('choose both folders');
    expect(sent.find((r) => r.cmd === 'saveSyncPair')?.pair).toMatchObject({ id: 'p1', ignore: ['*.tmp'] });
  });

  it('picks the remote folder on an SFTP session it closes again', async () => {
    store.editPair(PAIR);
    act(() => root.render(<views.SyncTab tabId="folder-sync" visible />));
    await act(async () => button('Browse the host…')!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'sftpOpen')?.target).toEqual({ kind: 'host', hostId: 'h1', accountId: null });
    const folders = [...container.querySelectorAll('.sync-picker li button')].map((b) => b.textContent);
    expect(folders).toEqual(['..', 'www']);
    await act(async () => button('www')!.click());
    await settle();
    await act(async () => button('Use this folder')!.click());
    await settle();
    expect(store.syncStore.getState().editing?.remotePath).toBe('/srv/site/www');
    expect(sent.some((r) => r.cmd === 'sftpClose' && r.id === 's1')).toBe(true);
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
    await act(async () => button('Browse the host…')!.click());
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
    store.syncStore.setState({ pairs: [PAIR, PAIR2], statuses, selected: null });
    act(() => root.render(<views.SyncStatusBar />));
    await act(async () => container.querySelector<HTMLButtonElement>('.sync-waiting')!.click());
    await settle();
    const terminal = await import('../terminal');
    expect(terminal.tabsStore.getState().tabs.some((t) => t.kind === 'folder-sync')).toBe(true);
    expect(store.syncStore.getState().selected).toBe(selected);
  });
});
