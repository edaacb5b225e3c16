// A window's tabs as a workspace window, and back: terminal tabs with their
// split panes (each pane's session and what it is connected to). Other tab
// kinds are not part of a layout yet.

import type { PaneLayout, SessionInfo, TabEntry, TabsState } from '../terminal';
import type { WorkspacePane, WorkspaceTab, WorkspaceWindow } from './types';

function paneOf(layout: PaneLayout, sessions: Record<string, SessionInfo>): WorkspacePane {
  if (layout.kind === 'leaf') {
    const info = sessions[layout.session];
    return { kind: 'leaf', target: info?.target ?? null, title: info?.title ?? '', sessionId: layout.session };
  }
  return { kind: 'split', dir: layout.dir, ratio: layout.ratio, a: paneOf(layout.a, sessions), b: paneOf(layout.b, sessions) };
}

function leafSessions(pane: WorkspacePane): string[] {
  if (pane.kind === 'leaf') return pane.sessionId ? [pane.sessionId] : [];
  return [...leafSessions(pane.a), ...leafSessions(pane.b)];
}

export function tabToWorkspace(tab: TabEntry, sessions: Record<string, SessionInfo>): WorkspaceTab | null {
  if (tab.kind) return null;
  const layout = paneOf(tab.layout ?? { kind: 'leaf', session: tab.sessionId }, sessions);
  const order = leafSessions(layout);
  const focus = tab.focus !== undefined && order.length > 1 ? order.indexOf(tab.focus) : -1;
  return { kind: 'terminal', title: tab.title, layout, focus: focus >= 0 ? focus : null, sidePanel: null };
}

// What this window reports: its terminal tabs, the active one marked.
export function windowLayoutOf(state: TabsState, main: boolean): WorkspaceWindow {
  const tabs: WorkspaceTab[] = [];
  let active: number | null = null;
  for (const tab of state.tabs) {
    const described = tabToWorkspace(tab, state.sessions);
    if (!described) continue;
    if (tab.sessionId === state.activeId) active = tabs.length;
    tabs.push(described);
  }
  return { main, bounds: null, tabs, active };
}

let splitIds = 0;

function layoutOf(pane: WorkspacePane): PaneLayout | null {
  if (pane.kind === 'leaf') return pane.sessionId ? { kind: 'leaf', session: pane.sessionId } : null;
  const a = layoutOf(pane.a);
  const b = layoutOf(pane.b);
  if (!a || !b) return a ?? b;
  splitIds += 1;
  return { kind: 'split', id: `restored-${splitIds}`, dir: pane.dir, ratio: pane.ratio, a, b };
}

// A reopened terminal tab as this window's tab; none for a tab whose panes
// got no session.
export function tabFromWorkspace(tab: WorkspaceTab): TabEntry | null {
  if (tab.kind !== 'terminal') return null;
  const layout = layoutOf(tab.layout);
  if (!layout) return null;
  const sessions = leafSessions(tab.layout);
  const focus = typeof tab.focus === 'number' ? sessions[tab.focus] : undefined;
  const first = sessions[0] as string;
  if (layout.kind === 'leaf') return { sessionId: first, title: tab.title };
  return { sessionId: first, title: tab.title, layout, ...(focus ? { focus } : {}) };
}
