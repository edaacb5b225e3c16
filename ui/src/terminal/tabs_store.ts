// The tabs of this window and the panes of split terminal tabs. Each window
// is its own page with its own store; `sessions` holds every session the
// engine reported, also those shown in other windows.

import { createStore, type Store } from '../base/store';
import { clampRatio, hasLeaf, leaf, leaves, removeLeaf, replaceLeaf, setRatio } from './pane_layout';
import type { Grid, PaneLayout, SessionInfo, SplitDir, TabEntry } from './types';
import { uuidv4 } from './uuid';

export interface TabsState {
  tabs: TabEntry[];
  activeId: string | null;
  sessions: Record<string, SessionInfo>;
  grid: Grid;
  grids: Record<string, Grid>;
}

export const INITIAL_GRID: Grid = { cols: 120, rows: 30 };

export function initialTabsState(): TabsState {
  return { tabs: [], activeId: null, sessions: {}, grid: INITIAL_GRID, grids: {} };
}

export function tabSessions(tab: TabEntry): string[] {
  return tab.layout ? leaves(tab.layout) : [tab.sessionId];
}

export function focusedSession(tab: TabEntry): string {
  if (tab.layout) {
    if (tab.focus !== undefined && hasLeaf(tab.layout, tab.focus)) return tab.focus;
    return leaves(tab.layout)[0] ?? tab.sessionId;
  }
  return tab.sessionId;
}

export function findTabOf(tabs: TabEntry[], session: string): TabEntry | undefined {
  return tabs.find((t) => t.sessionId === session || (t.layout !== undefined && hasLeaf(t.layout, session)));
}

export function viewKeyOf(tab: TabEntry): string {
  return tab.viewKey ?? tab.sessionId;
}

export type TabsStore = ReturnType<typeof createTabsStore>;

export function createTabsStore() {
  const store: Store<TabsState> = createStore(initialTabsState());
  const get = () => store.getState();

  const titleOf = (session: string): string | undefined => {
    const t = get().sessions[session]?.title;
    return t ? t : undefined;
  };

  function addTab(tab: TabEntry, activate = true): void {
    const s = get();
    if (s.tabs.some((t) => t.sessionId === tab.sessionId)) {
      if (activate) store.setState({ activeId: tab.sessionId });
      return;
    }
    store.setState({ tabs: [...s.tabs, tab], activeId: activate || s.activeId === null ? tab.sessionId : s.activeId });
  }

  function removeTab(id: string): void {
    const s = get();
    const index = s.tabs.findIndex((t) => t.sessionId === id);
    if (index < 0) return;
    const tabs = s.tabs.filter((_, i) => i !== index);
    let activeId = s.activeId;
    if (activeId === id) activeId = (tabs[index] ?? tabs[tabs.length - 1])?.sessionId ?? null;
    store.setState({ tabs, activeId });
  }

  function activate(id: string): void {
    if (get().tabs.some((t) => t.sessionId === id)) store.setState({ activeId: id });
  }

  function activateRelative(step: 1 | -1): void {
    const { tabs, activeId } = get();
    if (tabs.length === 0) return;
    const at = tabs.findIndex((t) => t.sessionId === activeId);
    const next = at < 0 ? (step > 0 ? 0 : tabs.length - 1) : (at + step + tabs.length) % tabs.length;
    store.setState({ activeId: tabs[next]!.sessionId });
  }

  function moveTab(id: string, index: number): void {
    const tabs = [...get().tabs];
    const from = tabs.findIndex((t) => t.sessionId === id);
    if (from < 0) return;
    const [tab] = tabs.splice(from, 1);
    tabs.splice(Math.max(0, Math.min(tabs.length, index)), 0, tab!);
    store.setState({ tabs });
  }

  function updateTab(id: string, change: (tab: TabEntry) => TabEntry): void {
    store.setState((s) => ({ tabs: s.tabs.map((t) => (t.sessionId === id ? change(t) : t)) }));
  }

  function setSession(info: SessionInfo): void {
    const s = get();
    const tabs = s.tabs.map((t) =>
      info.title && focusedSession(t) === info.id && t.title !== info.title ? { ...t, title: info.title } : t,
    );
    store.setState({ sessions: { ...s.sessions, [info.id]: info }, tabs });
  }

  // A session from the reply that opened it. The engine's events about it
  // can come in before the reply does (it connected, its log started); the
  // reply's older picture must not replace theirs.
  function addSession(info: SessionInfo): void {
    if (!get().sessions[info.id]) setSession(info);
  }

  function setSessions(list: SessionInfo[]): void {
    const sessions = { ...get().sessions };
    for (const info of list) sessions[info.id] = info;
    store.setState({ sessions });
  }

  function forgetSession(id: string): void {
    const s = get();
    const sessions = { ...s.sessions };
    const grids = { ...s.grids };
    delete sessions[id];
    delete grids[id];
    store.setState({ sessions, grids });
    dropPane(id);
  }

  function setGrid(cols: number, rows: number, session?: string): void {
    const s = get();
    const grid = { cols, rows };
    if (session === undefined) {
      store.setState({ grid });
      return;
    }
    const change: Partial<TabsState> = {};
    const old = s.grids[session];
    if (!old || old.cols !== cols || old.rows !== rows) change.grids = { ...s.grids, [session]: grid };
    const tab = findTabOf(s.tabs, session);
    if (!tab?.layout) change.grid = grid;
    store.setState(change);
  }

  function focusPane(session: string): void {
    const tab = findTabOf(get().tabs, session);
    if (!tab?.layout || focusedSession(tab) === session) return;
    const title = titleOf(session);
    updateTab(tab.sessionId, (t) => ({ ...t, focus: session, ...(title ? { title } : {}) }));
  }

  function insertPane(existing: string, added: string, dir: SplitDir): boolean {
    const { tabs } = get();
    const tab = findTabOf(tabs, existing);
    if (!tab || findTabOf(tabs, added)) return false;
    const split: PaneLayout = { kind: 'split', id: uuidv4(), dir, ratio: 0.5, a: leaf(existing), b: leaf(added) };
    const layout = replaceLeaf(tab.layout ?? leaf(tab.sessionId), existing, split);
    const title = titleOf(added);
    updateTab(tab.sessionId, (t) => ({ ...t, layout, focus: added, ...(title ? { title } : {}) }));
    return true;
  }

  function dropPane(session: string): void {
    const s = get();
    const tab = findTabOf(s.tabs, session);
    if (!tab) return;
    const { layout, sibling } = tab.layout ? removeLeaf(tab.layout, session) : { layout: null, sibling: null };
    if (!layout) {
      removeTab(tab.sessionId);
      return;
    }
    const remaining = leaves(layout);
    const oldFocus = focusedSession(tab);
    const focus = remaining.includes(oldFocus) ? oldFocus : sibling ? leaves(sibling)[0]! : remaining[0]!;
    const id = remaining.includes(tab.sessionId) ? tab.sessionId : focus;
    const oldView = viewKeyOf(tab);
    let next: TabEntry;
    if (remaining.length === 1) {
      const only = remaining[0]!;
      next = { sessionId: id, title: titleOf(only) ?? tab.title };
    } else {
      next = { ...tab, sessionId: id, layout, focus, title: titleOf(focus) ?? tab.title };
    }
    delete next.viewKey;
    if (oldView !== id) next.viewKey = oldView;
    store.setState((st) => ({
      tabs: st.tabs.map((t) => (t.sessionId === tab.sessionId ? next : t)),
      activeId: st.activeId === tab.sessionId ? id : st.activeId,
    }));
  }

  function setSplitRatio(tabId: string, splitId: string, ratio: number): void {
    updateTab(tabId, (t) => (t.layout ? { ...t, layout: setRatio(t.layout, splitId, clampRatio(ratio)) } : t));
  }

  return {
    ...store,
    addTab,
    removeTab,
    activate,
    activateRelative,
    moveTab,
    updateTab,
    setSession,
    addSession,
    setSessions,
    forgetSession,
    setGrid,
    focusPane,
    insertPane,
    dropPane,
    setSplitRatio,
  };
}

export const tabsStore = createTabsStore();

// The focused session of the active tab: "the active terminal".
export function activeTerminal(state: TabsState = tabsStore.getState()): string | undefined {
  const tab = state.tabs.find((t) => t.sessionId === state.activeId);
  return tab && !tab.kind ? focusedSession(tab) : undefined;
}

// The saved host the active terminal is connected to; null for a quick
// connection or when no terminal tab is active.
export function focusedSavedHost(state: TabsState = tabsStore.getState()): string | null {
  const pane = activeTerminal(state);
  const target = pane ? state.sessions[pane]?.target : undefined;
  return target?.kind === 'host' ? target.hostId : null;
}
