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

const platformInfo = (updater: boolean, isMainWindow = true): PlatformInfo => ({
  os: 'linux',
  version: '1.0.0',
  windowLabel: isMainWindow ? 'main' : 'session-1',
  isMainWindow,
  capabilities: { multiWindow: true, updater, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
});

const found = { version: '1.2.0', currentVersion: '1.0.0', notes: 'Fixes', date: null, downloadPage: null, manualReason: null };

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  page = await import('./update_page');
  env = await import('../base/api/env');
  core = await import('../base/core_data');
  env.setEnv(platformInfo(false));
  const { initPlatform } = await import('../base/api/platform');
  await initPlatform();
});

beforeEach(() => {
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

describe('the Updates page', () => {
  it('shows what the start-up check found and installs it with progress', async () => {
    bridge.answer('update_startup', () => ({ ran: true, update: found, error: null }));
    bridge.answer('update_install', () => new Promise(() => undefined));
    act(() => root.render(<page.UpdatesPage />));
    await act(settle);
    expect(text()).toContain('Version 1.2.0 is available (this is 1.0.0).');
    act(() => button('Install now and restart').click());
    await act(settle);
    const channel = bridge.channels.at(-1)!;
    act(() => channel.onmessage?.({ downloaded: 50, total: 200 }));
    expect(text()).toContain('Downloading the update… 25 %');
  });

  it('tells a failed check and keeps a found update for the close', async () => {
    bridge.answer('update_startup', () => ({ ran: false, update: null, error: null }));
    bridge.answer('update_check', () => {
      throw 'updates are not set up in this build';
    });
    act(() => root.render(<page.UpdatesPage />));
    await act(settle);
    act(() => button('Check for updates').click());
    await act(settle);
    expect(container.querySelector('[role=alert]')?.textContent).toBe('updates are not set up in this build');
    bridge.answer('update_check', () => found);
    bridge.answer('update_install_on_quit', () => null);
    act(() => button('Check for updates').click());
    await act(settle);
    act(() => button('Install when Qorvane closes').click());
    await act(settle);
    expect(text()).toContain('Version 1.2.0 will be installed when Qorvane closes.');
  });

  it('shows when the program checks only where it can update itself', async () => {
    bridge.answer('update_startup', () => ({ ran: false, update: null, error: null }));
    core.coreDataStore.setState({ settings: { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [], updateCheckIntervalHours: 12 } });
    act(() => root.render(<page.UpdatesPage />));
    await act(settle);
    expect(text()).toContain('In-app updates are not available in this mode.');
    expect(container.querySelector('input')).toBeNull();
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
