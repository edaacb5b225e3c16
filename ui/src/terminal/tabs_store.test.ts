import { beforeEach, describe, expect, it } from 'vitest';

import { leaves } from './pane_layout';
import { activeTerminal, createTabsStore, findTabOf, focusedSession, tabSessions, type TabsStore } from './tabs_store';
import type { SessionInfo } from './types';
import { sessionInfo } from '../test/session_info';

function info(id: string, title = `title ${id}`): SessionInfo {
  return sessionInfo({ id, title, cwdFollowable: true, username: 'u' });
}

let store: TabsStore;

beforeEach(() => {
  store = createTabsStore();
});

function open(id: string) {
  store.setSession(info(id));
  store.addTab({ sessionId: id, title: `title ${id}` });
}

// Tab "a" split into a | b, then b split down into b / c.
function threePanes() {
  open('a');
  for (const id of ['b', 'c']) store.setSession(info(id));
  expect(store.insertPane('a', 'b', 'horizontal')).toBe(true);
  expect(store.insertPane('b', 'c', 'vertical')).toBe(true);
}

describe('tabs', () => {
  it('activates an existing tab instead of adding it twice', () => {
    open('a');
    open('b');
    store.addTab({ sessionId: 'a', title: 'again' });
    expect(store.getState().tabs.map((t) => t.sessionId)).toEqual(['a', 'b']);
    expect(store.getState().activeId).toBe('a');
  });

  it('adds without activating unless no tab is active', () => {
    store.addTab({ sessionId: 'a', title: 'a' }, false);
    store.addTab({ sessionId: 'b', title: 'b' }, false);
    expect(store.getState().activeId).toBe('a');
  });

  it.each([
    [['a', 'b', 'c'], 'b', 'c'],
    [['a', 'b', 'c'], 'c', 'b'],
    [['a'], 'a', null],
  ])('removing the active tab of %o (%s) activates %s', (ids, active, next) => {
    for (const id of ids) open(id);
    store.activate(active);
    store.removeTab(active);
    expect(store.getState().activeId).toBe(next);
  });

  it('wraps when moving the active tab by a step', () => {
    for (const id of ['a', 'b', 'c']) open(id);
    store.activateRelative(1);
    expect(store.getState().activeId).toBe('a');
    store.activateRelative(-1);
    expect(store.getState().activeId).toBe('c');
  });

  it('moves a tab to a clamped index', () => {
    for (const id of ['a', 'b', 'c']) open(id);
    store.moveTab('a', 99);
    expect(store.getState().tabs.map((t) => t.sessionId)).toEqual(['b', 'c', 'a']);
    store.moveTab('a', -3);
    expect(store.getState().tabs.map((t) => t.sessionId)).toEqual(['a', 'b', 'c']);
  });

  it('takes a session title only on tabs that focus that session', () => {
    threePanes();
    store.setSession(info('a', 'renamed a'));
    expect(store.getState().tabs[0]!.title).toBe('title c');
    store.setSession(info('c', 'renamed c'));
    expect(store.getState().tabs[0]!.title).toBe('renamed c');
    store.setSession(info('c', ''));
    expect(store.getState().tabs[0]!.title).toBe('renamed c');
  });
});

describe('split panes', () => {
  it('inserts beside the existing pane, focuses the new one and refuses twice', () => {
    threePanes();
    const tab = store.getState().tabs[0]!;
    expect(tabSessions(tab)).toEqual(['a', 'b', 'c']);
    expect(focusedSession(tab)).toBe('c');
    expect(store.insertPane('a', 'c', 'vertical')).toBe(false);
    expect(store.insertPane('zz', 'd', 'vertical')).toBe(false);
  });

  it('keeps a tab in place and active when its first pane closes, without rebuilding the others', () => {
    open('x');
    threePanes();
    open('y');
    store.activate('a');
    store.dropPane('a');
    const s = store.getState();
    expect(s.tabs.map((t) => t.sessionId)).toEqual(['x', 'c', 'y']);
    expect(s.activeId).toBe('c');
    const tab = findTabOf(s.tabs, 'b')!;
    expect(tab.viewKey).toBe('a');
    expect(leaves(tab.layout!)).toEqual(['b', 'c']);
  });

  it('turns back into a plain tab when the last-but-one pane closes', () => {
    threePanes();
    store.dropPane('c');
    store.dropPane('b');
    const tab = store.getState().tabs[0]!;
    expect(tab).toEqual({ sessionId: 'a', title: 'title a' });
  });

  it('moves focus to the first leaf of the sibling when the focused pane closes', () => {
    threePanes();
    store.focusPane('a');
    expect(store.getState().tabs[0]!.title).toBe('title a');
    store.dropPane('a');
    expect(focusedSession(store.getState().tabs[0]!)).toBe('b');
  });

  it('removes the tab when its only pane is dropped', () => {
    open('a');
    store.forgetSession('a');
    expect(store.getState().tabs).toEqual([]);
  });

  it('keeps the window grid for plain tabs only', () => {
    threePanes();
    open('p');
    store.setGrid(50, 20, 'b');
    expect(store.getState().grid).toEqual({ cols: 120, rows: 30 });
    expect(store.getState().grids.b).toEqual({ cols: 50, rows: 20 });
    store.setGrid(90, 33, 'p');
    expect(store.getState().grid).toEqual({ cols: 90, rows: 33 });
  });

  it('clamps a stored split ratio', () => {
    threePanes();
    const layout = store.getState().tabs[0]!.layout!;
    if (layout.kind !== 'split') throw new Error('split expected');
    store.setSplitRatio('a', layout.id, 1.5);
    const after = store.getState().tabs[0]!.layout!;
    expect(after.kind === 'split' && after.ratio).toBe(0.98);
  });

  it('names the focused pane of the active tab the active terminal', () => {
    threePanes();
    expect(activeTerminal(store.getState())).toBe('c');
    store.activate('zz');
    expect(activeTerminal(store.getState())).toBe('c');
    store.setState({ activeId: null });
    expect(activeTerminal(store.getState())).toBeUndefined();
  });
});
