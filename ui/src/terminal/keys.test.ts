// @vitest-environment jsdom

import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';

const bridge = new FakeBridge();
let keys: typeof import('./keys');
let tabs: typeof import('./tabs_store');
let pane: HTMLElement;

const sent = bridge.answerApi(() => ({ kind: 'unit' }));

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  keys = await import('./keys');
  tabs = await import('./tabs_store');
});

beforeEach(() => {
  sent.splice(0);
  tabs.tabsStore.setState(tabs.initialTabsState());
  // Tab a split into a | (b over c); tab d plain.
  tabs.tabsStore.addTab({ sessionId: 'a', title: 'a' });
  tabs.tabsStore.insertPane('a', 'b', 'horizontal');
  tabs.tabsStore.insertPane('b', 'c', 'vertical');
  tabs.tabsStore.addTab({ sessionId: 'd', title: 'd' }, false);
  tabs.tabsStore.focusPane('a');
  pane = document.createElement('div');
  pane.dataset.terminal = 'a';
  document.body.append(pane);
});

afterEach(() => pane.remove());

function press(init: KeyboardEventInit, target: EventTarget = document.body): boolean {
  const e = new KeyboardEvent('keydown', { bubbles: true, ...init });
  Object.defineProperty(e, 'target', { value: target });
  return keys.handleTerminalKey(e);
}

const focused = () => tabs.focusedSession(tabs.tabsStore.getState().tabs[0]!);

describe('tab and pane keys', () => {
  it('cycles tabs with Ctrl+Tab and Ctrl+Shift+Tab', () => {
    expect(press({ key: 'Tab', ctrlKey: true })).toBe(true);
    expect(tabs.tabsStore.getState().activeId).toBe('d');
    press({ key: 'Tab', ctrlKey: true });
    expect(tabs.tabsStore.getState().activeId).toBe('a');
    press({ key: 'Tab', ctrlKey: true, shiftKey: true });
    expect(tabs.tabsStore.getState().activeId).toBe('d');
  });

  it('moves between panes with Alt+arrows only from inside a terminal', () => {
    expect(press({ key: 'ArrowRight', altKey: true })).toBe(false);
    expect(focused()).toBe('a');
    expect(press({ key: 'ArrowRight', altKey: true }, pane)).toBe(true);
    expect(focused()).toBe('b');
    pane.dataset.terminal = 'b';
    expect(press({ key: 'ArrowDown', altKey: true }, pane)).toBe(true);
    expect(focused()).toBe('c');
    // Nothing further down: the key goes on to the terminal.
    expect(press({ key: 'ArrowDown', altKey: true }, pane)).toBe(false);
  });

  it('closes the focused pane with Ctrl+Shift+W and keeps the tab', async () => {
    tabs.tabsStore.focusPane('b');
    expect(press({ key: 'W', ctrlKey: true, shiftKey: true })).toBe(true);
    await settle();
    expect(sent).toEqual([{ cmd: 'closeSession', id: 'b' }]);
    expect(tabs.tabSessions(tabs.tabsStore.getState().tabs[0]!)).toEqual(['a', 'c']);
  });

  it('leaves keys alone while a dialog is open', () => {
    const dialog = document.createElement('div');
    dialog.dataset.modal = '';
    document.body.append(dialog);
    expect(press({ key: 'Tab', ctrlKey: true })).toBe(false);
    dialog.remove();
  });
});

describe("the palette's open tabs", () => {
  it('groups the tabs by kind, terminals first, in tab order within a kind', async () => {
    const slots = await import('../base/main_view_slots');
    slots.addTabKind('files', { view: () => null, noun: 'Files' });
    slots.addTabKind('dashboard', { view: () => null, noun: 'Dashboard' });
    tabs.tabsStore.addTab({ sessionId: 'f1', kind: 'files', title: 'Files: web' }, false);
    tabs.tabsStore.addTab({ sessionId: 'b1', kind: 'dashboard', title: 'Dashboard: Web' }, false);
    tabs.tabsStore.addTab({ sessionId: 'x1', kind: 'unregistered', title: 'Unknown' }, false);
    tabs.tabsStore.addTab({ sessionId: 'f2', kind: 'files', title: 'Files: db' }, false);
    tabs.tabsStore.addTab({ sessionId: 'e', title: 'e' }, false);
    const listed = keys
      .terminalPaletteItems()
      .filter((i) => i.kind === 'tab')
      .map((i) => [i.title, i.group, i.hint ?? '']);
    expect(listed).toEqual([
      ['a', 'Terminal tabs', 'active · split'],
      ['d', 'Terminal tabs', ''],
      ['e', 'Terminal tabs', ''],
      ['Files: web', 'Files tabs', ''],
      ['Files: db', 'Files tabs', ''],
      ['Dashboard: Web', 'Dashboard tabs', ''],
      ['Unknown', 'Other tabs', ''],
    ]);
  });
});
