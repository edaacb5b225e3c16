// @vitest-environment jsdom

// The Updates page against the program's update commands: the start-up
// check's finding installed with progress, a failed check's text, and a
// found update kept for the close.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let page: typeof import('./update_page');

const found = { version: '1.2.0', currentVersion: '1.0.0', notes: 'Fixes', date: null, downloadPage: null, manualReason: null };

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  page = await import('./update_page');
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
});
