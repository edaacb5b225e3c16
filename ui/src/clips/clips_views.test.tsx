// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { AppSettings, Tree } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { SessionInfo } from '../terminal/types';
import type { Clip } from './types';
import { sessionInfo } from '../test/session_info';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let list: Clip[] = [];
let root: Root;
let container: HTMLElement;
let clips: typeof import('./clips_store');
let views: { pane: typeof import('./clips_pane'); picker: typeof import('./quick_picker'); sudo: typeof import('./sudo_bar') };
let tabs: typeof import('../terminal/tabs_store');
let core: typeof import('../base/core_data');
let toasts: typeof import('../base/ui/toasts');
let router: ReturnType<typeof import('../events/router').createEventRouter>;

const sent = bridge.answerApi((req) => {
  switch (req.cmd) {
    case 'listClips':
      return { kind: 'clips', value: list };
    case 'saveClip':
      return { kind: 'clip', value: clip('new') };
    case 'sendText':
      return { kind: 'sendReport', value: { sent: req.sessionIds, skipped: [] } };
    default:
      return { kind: 'unit' };
  }
});

const HOST = 'h1';

function session(id: string, hostId: string | null = HOST): SessionInfo {
  return sessionInfo({
    id,
    hostId,
    target: { kind: 'host', hostId: hostId ?? 'x', accountId: null },
    title: `term ${id}`,
    username: 'deploy',
  });
}

function clip(id: string, change: Partial<Clip> = {}): Clip {
  return { id, hostId: null, text: `echo ${id}`, label: null, pinned: false, runOnSend: false, source: 'manual', sortOrder: 1, createdAt: 1, updatedAt: 1, ...change };
}

const settings = (change: Record<string, unknown> = {}) =>
  ({ autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: true, mutedNotices: [], sudoAssist: true, ...change }) as AppSettings;

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  clips = await import('./clips_store');
  views = { pane: await import('./clips_pane'), picker: await import('./quick_picker'), sudo: await import('./sudo_bar') };
  tabs = await import('../terminal/tabs_store');
  core = await import('../base/core_data');
  toasts = await import('../base/ui/toasts');
  const { createEventRouter, routeTable } = await import('../events/router');
  const { clipsRoutes } = await import('./routes');
  router = createEventRouter({ vault: () => null, isMainWindow: true, routes: routeTable(clipsRoutes()) });
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  list = [];
  core.coreDataStore.setState({
    tree: { groups: [], hosts: [{ id: HOST, groupId: null, name: 'web-1', address: 'a', port: 22 }] } as unknown as Tree,
    settings: settings(),
  });
  tabs.tabsStore.setSession(session('s1'));
  tabs.tabsStore.addTab({ sessionId: 's1', title: 'term s1' });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  tabs.tabsStore.setState(tabs.initialTabsState());
  clips.resetClipsOnLock();
  clips.clipsStore.setState({ hostId: null, target: { kind: 'active' } });
});

const text = () => container.textContent ?? '';
const button = (label: string) => [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);

function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    el.focus();
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function key(el: Element, k: string, init: KeyboardEventInit = {}) {
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  });
}

describe('SudoPasswordBar', () => {
  it('shows on a sudoPrompt offer, hides on a withdrawn one, and sends the stored password once', async () => {
    act(() => root.render(<views.sudo.SudoPasswordBar session="s1" />));
    expect(text()).toBe('');
    act(() => router.handle({ event: 'sudoPrompt', data: { sessionId: 's1', offered: true } }));
    expect(text()).toContain('Sudo password for deploy');
    act(() => router.handle({ event: 'sudoPrompt', data: { sessionId: 's1', offered: false } }));
    expect(text()).toBe('');

    act(() => router.handle({ event: 'sudoPrompt', data: { sessionId: 's1', offered: true } }));
    await act(async () => button('Send stored password')!.click());
    await act(settle);
    expect(sent.filter((r) => r.cmd === 'sendAccountPassword')).toEqual([{ cmd: 'sendAccountPassword', sessionId: 's1' }]);
    expect(text()).toBe('');
  });

  it('stays hidden while the assist is off', () => {
    core.coreDataStore.setState({ settings: settings({ sudoAssist: false }) });
    clips.setSudoOffer('s1', true);
    act(() => root.render(<views.sudo.SudoPasswordBar session="s1" />));
    expect(text()).toBe('');
  });

  it('withdraws the offer when its pane goes', () => {
    clips.setSudoOffer('s1', true);
    act(() => root.render(<views.sudo.SudoPasswordBar session="s1" />));
    act(() => root.render(<></>));
    expect(clips.sudoAssistStore.getState().offered).toEqual({});
  });
});

describe('ClipsPane', () => {
  it("shows both sections with their empty texts, counts and the active host's reach", async () => {
    list = [clip('g1', { label: 'Global pinned', pinned: true, sortOrder: 5 }), clip('g2', { text: 'two\nlines', sortOrder: 4 })];
    clips.clipsStore.setState({ hostId: HOST });
    await clips.reloadClips();
    act(() => root.render(<views.pane.ClipsPane />));
    const t = text();
    expect(t).toContain('Entries for every host');
    expect(t).toContain('Entries for web-1');
    expect(t).toContain('Nothing pinned yet. Add a command above, or drag an entry here.');
    expect(t).toContain("Text you copy in this host's terminals appears here.");
    expect(t).toContain('2 lines');
    expect(t).toContain('1 terminal');
    const hostOption = [...container.querySelectorAll('option')].find((o) => o.value === 'host')!;
    expect(hostOption.textContent).toBe('Every tab of web-1');

    typeInto(container.querySelector<HTMLInputElement>('input[type="search"]')!, 'nothing like this');
    expect(container.querySelectorAll('.clip-row')).toHaveLength(0);
    expect(text().split('No matches.').length - 1).toBe(4);
  });

  it('adds a command with Enter as a pinned global entry and clears the form', async () => {
    act(() => root.render(<views.pane.ClipsPane />));
    const box = container.querySelector<HTMLTextAreaElement>('textarea')!;
    typeInto(box, 'uptime');
    const run = [...container.querySelectorAll('label')].find((l) => l.textContent === 'Run on send')!.querySelector('input')!;
    act(() => run.click());
    key(box, 'Enter');
    await act(settle);
    expect(sent.filter((r) => r.cmd === 'saveClip')).toEqual([
      { cmd: 'saveClip', id: null, input: { hostId: null, text: 'uptime', label: null, pinned: true, runOnSend: true } },
    ]);
    expect(box.value).toBe('');
    expect(run.checked).toBe(false);
  });
});

function drop(target: Element, id: string) {
  const event = Object.assign(new Event('drop', { bubbles: true, cancelable: true }), {
    dataTransfer: { types: ['application/x-qor-clip', 'text/plain'], getData: (type: string) => (type === 'application/x-qor-clip' ? id : '') },
    clientY: 0,
  });
  act(() => {
    target.dispatchEvent(event);
  });
}

describe('dragging entries', () => {
  it('pins a recent entry dropped on the empty pinned group and puts it last; a drop on a head puts it first', async () => {
    list = [clip('p', { hostId: HOST, pinned: true, sortOrder: 7 }), clip('r', { sortOrder: 3 }), clip('g', { sortOrder: 2 })];
    clips.clipsStore.setState({ hostId: HOST });
    await clips.reloadClips();
    act(() => root.render(<views.pane.ClipsPane />));
    const global = container.querySelector('section[aria-label="Global"]')!;
    const pinnedGroup = global.querySelector('.clip-group')!;
    expect(pinnedGroup.textContent).toContain('Nothing pinned yet.');
    drop(pinnedGroup, 'r');
    await act(settle);
    expect(sent.filter((r) => r.cmd === 'saveClip' || r.cmd === 'reorderClips')).toEqual([
      { cmd: 'saveClip', id: 'r', input: { hostId: null, text: 'echo r', label: null, pinned: true, runOnSend: false } },
      { cmd: 'reorderClips', ids: ['r'] },
    ]);

    sent.splice(0);
    drop(container.querySelector('section[aria-label="web-1"] .clip-section-head')!, 'g');
    await act(settle);
    expect(sent.filter((r) => r.cmd === 'saveClip' || r.cmd === 'reorderClips')).toEqual([
      { cmd: 'saveClip', id: 'g', input: { hostId: HOST, text: 'echo g', label: null, pinned: false, runOnSend: false } },
      { cmd: 'reorderClips', ids: ['g'] },
    ]);
  });
});

describe('the add form', () => {
  it('folds only after a press elsewhere is over, so the pressed entry stays under the pointer', async () => {
    list = [clip('g1', { pinned: true })];
    await clips.reloadClips();
    act(() => root.render(<views.pane.ClipsPane />));
    const box = container.querySelector<HTMLTextAreaElement>('.clip-add textarea')!;
    act(() => box.focus());
    expect(container.querySelector('.clip-add-more')).not.toBeNull();
    const row = container.querySelector<HTMLElement>('.clip-row')!;
    act(() => {
      window.dispatchEvent(new Event('pointerdown'));
      row.focus();
    });
    expect(container.querySelector('.clip-add-more')).not.toBeNull();
    act(() => {
      window.dispatchEvent(new Event('pointerup'));
    });
    await act(settle);
    expect(container.querySelector('.clip-add-more')).toBeNull();
  });
});

describe('QuickClipPicker', () => {
  it("lists the host's entries before the global ones, wraps with the arrows and sends to the active terminal", async () => {
    list = [
      clip('global-recent', { sortOrder: 9 }),
      clip('global-pinned', { pinned: true, sortOrder: 1 }),
      clip('host-recent', { hostId: HOST, sortOrder: 8 }),
      clip('host-pinned', { hostId: HOST, pinned: true, sortOrder: 2 }),
    ];
    clips.clipsStore.setState({ hostId: HOST, pickerOpen: true, target: { kind: 'group', groupId: 'elsewhere' } });
    await clips.reloadClips();
    act(() => root.render(<views.picker.QuickClipPickerHost />));
    const labels = [...document.querySelectorAll('.clip-picker-label')].map((e) => e.textContent);
    expect(labels).toEqual(['echo host-pinned', 'echo host-recent', 'echo global-pinned', 'echo global-recent']);
    const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(search.placeholder).toBe('Find a clip (web-1 and Global)');
    key(search, 'ArrowUp');
    expect(document.querySelector('[aria-selected="true"]')?.textContent).toContain('echo global-recent');
    key(search, 'Enter', { shiftKey: true });
    await act(settle);
    expect(clips.clipsStore.getState().pickerOpen).toBe(false);
    expect(sent.filter((r) => r.cmd === 'sendText')).toEqual([{ cmd: 'sendText', sessionIds: ['s1'], text: 'echo global-recent', run: true }]);
  });
});
