// @vitest-environment jsdom

// The Updates page against the program's update commands: the start-up
// check's finding installed with progress, a failed check's text, a found
// update kept for the close, the check settings where the program can update
// itself, and the checks while the main view is open.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PlatformInfo } from '../base/api/types';

import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let page: typeof import('./update_page');
let env: typeof import('../base/api/env');
let core: typeof import('../base/core_data');
let updates: typeof import('../base/app_update');
let dialogs: typeof import('./update_dialog');
let toasts: typeof import('../base/ui/toasts');
let tabs: typeof import('../terminal/tabs_store');

const platformInfo = (updater: boolean, isMainWindow = true): PlatformInfo => ({
  os: 'linux',
  version: '1.0.0',
  windowLabel: isMainWindow ? 'main' : 'session-1',
  isMainWindow,
  capabilities: { multiWindow: true, updater, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
});

const found: import('../base/app_update').UpdateInfo = { version: '1.2.0', currentVersion: '1.0.0', notes: 'Fixes', date: null, downloadPage: null, manualReason: null };

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  page = await import('./update_page');
  env = await import('../base/api/env');
  core = await import('../base/core_data');
  updates = await import('../base/app_update');
  dialogs = await import('./update_dialog');
  toasts = await import('../base/ui/toasts');
  tabs = await import('../terminal/tabs_store');
  env.setEnv(platformInfo(false));
  const { initPlatform } = await import('../base/api/platform');
  await initPlatform();
});

beforeEach(() => {
  updates.appUpdateStore.setState({ info: null, open: false, checking: false, scheduled: null, dismissed: null, startupRan: false });
  toasts.toastStore.setState({ toasts: [] });
  tabs.tabsStore.setState(tabs.initialTabsState());
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === text)!;
const text = () => container.textContent ?? '';
const dialog = () => container.querySelector<HTMLElement>('[role=dialog]');
const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => t.message);

function Both() {
  return (
    <>
      <page.UpdatesPage />
      <dialogs.UpdateDialogHost />
    </>
  );
}

describe('the Updates page', () => {
  it('checks on request: a found version opens the dialog, none or a failure is told', async () => {
    env.setEnv(platformInfo(true));
    try {
      act(() => root.render(<Both />));
      bridge.answer('update_check', () => null);
      act(() => button('Check now').click());
      await act(settle);
      expect(toastTexts()).toContain('Qorvane is up to date.');
      bridge.answer('update_check', () => {
        throw 'the update server did not answer';
      });
      act(() => button('Check now').click());
      await act(settle);
      expect(toastTexts()).toContain('Update check failed: the update server did not answer');
      expect(dialog()).toBeNull();
      bridge.answer('update_check', () => found);
      act(() => button('Check now').click());
      await act(settle);
      expect(dialog()?.querySelector('h2')?.textContent).toBe('Update available: version 1.2.0');
    } finally {
      env.setEnv(platformInfo(false));
    }
  });

  it('shows when the program checks only where it can update itself', async () => {
    bridge.answer('update_startup', () => ({ ran: false, update: null, error: null }));
    core.coreDataStore.setState({ settings: { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [], updateCheckIntervalHours: 12 } });
    act(() => root.render(<page.UpdatesPage />));
    await act(settle);
    // A program built without the update key names the build, not a package manager.
    expect(text()).toContain('In-app updates are off in this copy of Qorvane: it was built without the key that checks updates.');
    expect(text()).not.toContain('package manager');
    expect(container.querySelector('input')).toBeNull();
    act(() => root.unmount());
    root = createRoot(container);
    delete (window as { __QOR__?: unknown }).__QOR__;
    try {
      act(() => root.render(<page.UpdatesPage />));
      expect(text()).toBe('UpdatesIn-app updates are not available in the browser demo.');
    } finally {
      (window as { __QOR__?: unknown }).__QOR__ = bridge;
    }
    act(() => root.unmount());
    root = createRoot(container);
    env.setEnv(platformInfo(true));
    try {
      act(() => root.render(<page.UpdatesPage />));
      await act(settle);
      const labels = [...container.querySelectorAll('.check-text, .field-label')].map((e) => e.firstChild?.textContent);
      expect(labels).toEqual(['Check for updates when Qorvane starts', 'Check for updates automatically', 'Check every (hours)']);
      expect((container.querySelector('input[type=number], .field input') as HTMLInputElement).value).toBe('12');
    } finally {
      env.setEnv(platformInfo(false));
    }
  });
});

describe('the checks while the main view is open', () => {
  const settings = (change: Record<string, unknown>) =>
    core.coreDataStore.setState({ settings: { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [], ...change } });
  let checks = 0;

  beforeEach(() => {
    vi.useFakeTimers();
    checks = 0;
    bridge.answer('update_check', () => {
      checks += 1;
      return null;
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    env.setEnv(platformInfo(false));
  });

  it('run 10 s after opening and then at the interval, and start again when the settings change', async () => {
    env.setEnv(platformInfo(true));
    settings({ updateCheckEnabled: true, updateCheckIntervalHours: 2 });
    const stop = page.startPeriodicUpdateChecks();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks).toBe(1);
    await vi.advanceTimersByTimeAsync(2 * 3_600_000);
    expect(checks).toBe(2);
    // A new interval: the first check again after 10 s, then every hour.
    settings({ updateCheckEnabled: true, updateCheckIntervalHours: 1 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(checks).toBe(3);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(checks).toBe(4);
    settings({ updateCheckEnabled: false, updateCheckIntervalHours: 1 });
    await vi.advanceTimersByTimeAsync(5 * 3_600_000);
    expect(checks).toBe(4);
    settings({ updateCheckEnabled: true, updateCheckIntervalHours: 1 });
    stop();
    await vi.advanceTimersByTimeAsync(5 * 3_600_000);
    expect(checks).toBe(4);
  });

  it('skip the first check after a start-up check, and offer what they find without a word on failure', async () => {
    env.setEnv(platformInfo(true));
    settings({ updateCheckEnabled: true, updateCheckIntervalHours: 1 });
    bridge.answer('update_startup', () => ({ ran: true, update: null, error: 'offline' }));
    await updates.runStartupUpdateCheck();
    expect(updates.appUpdateStore.getState().startupRan).toBe(true);
    const stop = page.startPeriodicUpdateChecks();
    await vi.advanceTimersByTimeAsync(3_599_999);
    expect(checks).toBe(0);
    bridge.answer('update_check', () => {
      checks += 1;
      throw 'offline';
    });
    await vi.advanceTimersByTimeAsync(1);
    expect(checks).toBe(1);
    expect(toastTexts()).toEqual([]);
    bridge.answer('update_check', () => found);
    await vi.advanceTimersByTimeAsync(3_600_000);
    stop();
    expect(updates.appUpdateStore.getState()).toMatchObject({ info: found, open: true, checking: false });
  });

  it.each([
    ['without the updater', platformInfo(false)],
    ['in a session window', platformInfo(true, false)],
  ])('never run %s', async (_case, info) => {
    env.setEnv(info);
    settings({ updateCheckEnabled: true, updateCheckIntervalHours: 1 });
    const stop = page.startPeriodicUpdateChecks();
    await vi.advanceTimersByTimeAsync(3 * 3_600_000);
    stop();
    expect(checks).toBe(0);
  });
});

describe('the update dialog', () => {
  const render = async (info: typeof found, asked = true) => {
    updates.offerUpdate(info, asked);
    act(() => root.render(<dialogs.UpdateDialogHost />));
    await act(settle);
  };
  const footer = () => [...container.querySelectorAll('.modal-foot button')].map((b) => `${b.textContent} (${b.getAttribute('title')})`);

  it.each<[string, Partial<typeof found> & { date?: string | null }, string[], string[]]>([
    [
      'an update this copy installs, notes wrapped by hand',
      { date: '2026-03-04T10:00:00Z', notes: '## Fixes\r\nTransfers resume\r\nafter a cut.\n- one\n  more' },
      ['New version', '1.2.0', 'Current version', '1.0.0', 'Released', new Date('2026-03-04T10:00:00Z').toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })],
      [
        'Later (Closes this dialog without installing anything.)',
        'Install when I quit (Installs version 1.2.0 the next time you quit Qorvane, so you can keep working now.)',
        'Install now (Downloads, verifies and installs the update, then restarts Qorvane.)',
      ],
    ],
    ['a date that does not parse and no notes', { date: 'spring', notes: '  ' }, ['New version', '1.2.0', 'Current version', '1.0.0', 'Released', 'spring'], ['Later (Closes this dialog without installing anything.)', expect.any(String), expect.any(String)] as string[]],
    [
      'a copy that cannot install itself',
      { downloadPage: 'https://example.invalid/get', manualReason: 'Installed from a package.' },
      ['New version', '1.2.0', 'Current version', '1.0.0'],
      ['Later (Closes this dialog without updating.)', 'Open download page (Opens the download page in your browser, so you can install the new version yourself.)'],
    ],
  ])('shows %s', async (_case, change, facts, buttons) => {
    await render({ ...found, ...change });
    expect([...container.querySelectorAll('.update-facts dt, .update-facts dd')].map((e) => e.textContent)).toEqual(facts);
    expect(footer()).toEqual(buttons);
    const notes = container.querySelector('.update-notes')!;
    if (!change.notes?.trim() && change.notes !== undefined) expect(notes.textContent).toBe('No release notes.');
    if (change.notes?.includes('Fixes')) {
      expect(notes.querySelector('h2, h3, h4')?.textContent).toBe('Fixes');
      expect([...notes.querySelectorAll('p')].map((p) => p.textContent)).toContain('Transfers resume after a cut.');
    }
    if (change.downloadPage) {
      expect(container.querySelector('[role=note]')?.textContent).toBe(
        'This copy of Qorvane cannot install updates itself.Installed from a package.Download version 1.2.0 from https://example.invalid/get.',
      );
    }
  });

  it('warns about open sessions first, then installs with progress, and on failure goes back', async () => {
    tabs.tabsStore.addTab({ sessionId: 's1', title: 'web1' });
    tabs.tabsStore.addTab({ sessionId: 'f1', kind: 'files', title: 'Files' });
    let fail: (reason: unknown) => void = () => undefined;
    bridge.answer('update_install', () => new Promise((_resolve, reject) => (fail = reject)));
    await render(found);
    expect(button('Install now').title).toBe('Downloads, verifies and installs the update, then restarts Qorvane. Open sessions will close; you are asked first.');
    act(() => button('Install now').click());
    await act(settle);
    expect(bridge.calls.filter((c) => c.command === 'update_install')).toHaveLength(0);
    expect(container.querySelector('[role=alert]')?.textContent).toBe(
      '1 open session will be closed. The app restarts to finish installing. Choose "Install when I quit" to keep working and update later.',
    );
    expect(button('Install now').className).toContain('danger');
    expect(button('Install now').title).toBe('Closes every open session, installs the update and restarts Qorvane.');
    act(() => button('Install now').click());
    await act(settle);
    expect(container.querySelector('.modal-foot')).toBeNull();
    expect(container.querySelector('.modal-close')).toBeNull();
    const channel = bridge.channels.at(-1)!;
    const bar = () => (container.querySelector('.update-bar > div') as HTMLElement).style.width;
    act(() => channel.onmessage?.({ downloaded: 50, total: 200 }));
    expect(container.querySelector('[role=status]')?.textContent).toBe('Downloading and verifying… 25%');
    expect(bar()).toBe('25%');
    act(() => channel.onmessage?.({ downloaded: 12_897_485, total: null }));
    expect(container.querySelector('[role=status]')?.textContent).toBe('Downloading and verifying… 12.3 MB');
    expect(bar()).toBe('30%');
    await act(async () => {
      fail('the signature does not match');
      await settle();
    });
    expect(toastTexts()).toContain('The update could not be installed: the signature does not match');
    expect(footer()).toHaveLength(3);
    expect(button('Install now').className).toContain('primary');
  });

  it('keeps a version for the quit: the dialog closes and checks by themselves stay quiet about it', async () => {
    bridge.answer('update_install_on_quit', () => {
      throw 'no room';
    });
    await render(found);
    act(() => button('Install when I quit').click());
    await act(settle);
    expect(toastTexts()).toContain('The update could not be prepared: no room');
    expect(dialog()).not.toBeNull();
    bridge.answer('update_install_on_quit', () => null);
    act(() => button('Install when I quit').click());
    await act(settle);
    expect(dialog()).toBeNull();
    expect(updates.appUpdateStore.getState().scheduled).toBe('1.2.0');
    expect(toastTexts()).toContain('Version 1.2.0 will be installed when you quit.');
    toasts.toastStore.setState({ toasts: [] });
    updates.offerUpdate(found, false);
    expect(updates.appUpdateStore.getState().open).toBe(false);
    act(() => updates.offerUpdate(found, true));
    expect(dialog()).not.toBeNull();
    expect(toastTexts()).toEqual(['Version 1.2.0 will be installed when you quit.']);
  });

  it('remembers a closed download page for its version only; asking still shows it', async () => {
    const manual = { ...found, downloadPage: 'https://example.invalid/get', manualReason: null };
    await render(manual, false);
    act(() => button('Later').click());
    expect(dialog()).toBeNull();
    act(() => updates.offerUpdate(manual, false));
    expect(dialog()).toBeNull();
    act(() => updates.offerUpdate({ ...manual, version: '1.2.1' }, false));
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Update available: version 1.2.1');
    act(() => button('Later').click());
    act(() => updates.offerUpdate(manual, true));
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Update available: version 1.2.0');
    bridge.answer('open_external', () => {
      throw 'no browser';
    });
    act(() => button('Open download page').click());
    await act(settle);
    expect(toastTexts()).toContain('Could not open the download page: no browser');
    expect(dialog()).not.toBeNull();
    bridge.answer('open_external', () => null);
    act(() => button('Open download page').click());
    await act(settle);
    expect(bridge.calls.filter((c) => c.command === 'open_external').at(-1)?.args).toEqual({ url: 'https://example.invalid/get' });
    expect(dialog()).toBeNull();
  });
});
