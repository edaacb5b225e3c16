// A window's tabs as a workspace window, and back: terminal tabs with their
// split panes (each pane's session and what it is connected to) and their
// SFTP side panel, files tabs with their panes, dashboards, the single
// views, and the tabs that could not be reopened before.

import { FILES_TAB_KIND, filesTabForms, openFilesTabFrom, openSidePanelFrom, sidePanelForm } from '../files';
import { FLEET_TAB_ID, FLEET_TAB_KIND } from '../fleet';
import { DASHBOARD_TAB_KIND, dashboardIdOfTab, dashboardTabId } from '../metrics';
import { SYNC_TAB_ID, SYNC_TAB_KIND } from '../sync';
import { tabsStore } from '../terminal';
import type { PaneLayout, SessionInfo, TabEntry, TabsState } from '../terminal';
import { addPlaceholderTab, PLACEHOLDER_TAB_KIND, placeholdersStore } from './placeholder_tab';
import type { WorkspacePane, WorkspaceTab, WorkspaceWindow } from './types';

// The views a window has at most one tab of, by their kind in a layout.
const SINGLE_VIEWS: Partial<Record<WorkspaceTab['kind'], { id: string; kind: string }>> = {
  sync: { id: SYNC_TAB_ID, kind: SYNC_TAB_KIND },
  fleet: { id: FLEET_TAB_ID, kind: FLEET_TAB_KIND },
};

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

function otherTabToWorkspace(tab: TabEntry): WorkspaceTab | null {
  const title = tab.title;
  switch (tab.kind) {
    case FILES_TAB_KIND: {
      const panes = filesTabForms(tab.sessionId);
      return panes && panes.length > 0 ? { kind: 'files', title, panes } : null;
    }
    case DASHBOARD_TAB_KIND:
      return { kind: 'dashboard', title, dashboardId: dashboardIdOfTab(tab.sessionId) };
    case PLACEHOLDER_TAB_KIND: {
      const state = placeholdersStore.getState().byTab[tab.sessionId];
      return state ? { kind: 'placeholder', title, reason: state.reason, target: state.target, dashboardId: state.dashboardId ?? null } : null;
    }
  }
  for (const [kind, view] of Object.entries(SINGLE_VIEWS)) {
    if (view && tab.kind === view.kind) return { kind, title } as WorkspaceTab;
  }
  return null;
}

export function tabToWorkspace(tab: TabEntry, sessions: Record<string, SessionInfo>): WorkspaceTab | null {
  if (tab.kind) return otherTabToWorkspace(tab);
  const layout = paneOf(tab.layout ?? { kind: 'leaf', session: tab.sessionId }, sessions);
  const order = leafSessions(layout);
  const focus = tab.focus !== undefined && order.length > 1 ? order.indexOf(tab.focus) : -1;
  return { kind: 'terminal', title: tab.title, layout, focus: focus >= 0 ? focus : null, sidePanel: sidePanelForm(tab.sessionId) };
}

// What this window reports: its tabs that a layout can hold, the active one
// marked.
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

// Opens a tab of a layout in this window; answers its id, or null when the
// tab gives nothing to open.
export function openWorkspaceTab(tab: WorkspaceTab): string | null {
  const before = tabsStore.getState().activeId;
  const opened = openWithoutActivating(tab);
  // Tabs open in the background; the caller brings the active one forward.
  if (before !== null && tabsStore.getState().activeId !== before) tabsStore.activate(before);
  return opened;
}

function openWithoutActivating(tab: WorkspaceTab): string | null {
  switch (tab.kind) {
    case 'terminal': {
      const entry = tabFromWorkspace(tab);
      if (!entry) return null;
      tabsStore.addTab(entry, false);
      if (tab.sidePanel) openSidePanelFrom(entry.sessionId, tab.sidePanel);
      return entry.sessionId;
    }
    case 'files':
      return openFilesTabFrom(Array.isArray(tab.panes) ? tab.panes : []);
    case 'dashboard': {
      if (typeof tab.dashboardId !== 'string') return null;
      const id = dashboardTabId(tab.dashboardId);
      tabsStore.addTab({ sessionId: id, kind: DASHBOARD_TAB_KIND, title: tab.title }, false);
      return id;
    }
    case 'placeholder':
      return typeof tab.reason === 'string' ? addPlaceholderTab(tab.title, tab.reason, tab.target, false, tab.dashboardId) : null;
  }
  const view = SINGLE_VIEWS[tab.kind];
  if (!view) return null;
  tabsStore.addTab({ sessionId: view.id, kind: view.kind, title: tab.title }, false);
  return view.id;
}
