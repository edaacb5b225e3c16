// @vitest-environment jsdom

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PlatformInfo } from './api/types';
import { FakeBridge, settle } from './test/fake_bridge';

const info: PlatformInfo = {
  os: 'linux',
  version: '0.8.1',
  windowLabel: 'main',
  isMainWindow: true,
  displayServer: 'x11',
  capabilities: {
    multiWindow: false,
    updater: false,
    resizeSnapping: false,
    localFiles: true,
    nativeDialogs: false,
    windowPositions: true,
  },
};

let container: HTMLElement;

beforeEach(() => {
  vi.resetModules();
  container = document.createElement('div');
  document.body.replaceChildren(container);
  delete document.documentElement.dataset.os;
  delete document.documentElement.dataset.displayServer;
});

afterEach(() => {
  delete window.__QOR__;
  vi.unstubAllGlobals();
});

async function start() {
  const { startPage } = await import('./start');
  await startPage(container);
  await settle();
}

describe('page start', () => {
  it('asks the program what it runs on, then shows it', async () => {
    const bridge = new FakeBridge().answer('platform_info', () => info);
    window.__QOR__ = bridge;
    await start();
    expect(bridge.commands()).toEqual(['platform_info']);
    expect(container.querySelector('h1')?.textContent).toBe('Qorvane');
    const rows = Array.from(container.querySelectorAll('dt')).map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]);
    expect(rows).toEqual([
      ['Operating system', 'linux'],
      ['Display server', 'x11'],
      ['Window', 'main (main window)'],
    ]);
    expect(container.textContent).toContain('Version 0.8.1');
    expect(document.documentElement.dataset.os).toBe('linux');
    expect(document.documentElement.dataset.displayServer).toBe('x11');
  });

  it('shows only the failure when the program cannot answer', async () => {
    window.__QOR__ = new FakeBridge().answer('platform_info', () => {
      throw 'Command platform_info not allowed by ACL';
    });
    await start();
    expect(container.textContent).toBe('Qorvane could not start: Command platform_info not allowed by ACL');
  });

  it('shows a missing bridge inside the program as a failure', async () => {
    vi.stubGlobal('location', { protocol: 'qorvane:', search: '' });
    await start();
    expect(container.textContent).toBe('Qorvane could not start: the bridge to the program is missing');
  });
});
