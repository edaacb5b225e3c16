// Dashboards open as tabs: each tab takes its dashboard's name, and a tab
// whose dashboard is gone closes once the list has loaded.

import { createElement } from 'react';

import { useStore } from '../base/store';

import type { Tree } from '../base/api/types';
import { tabsStore } from '../terminal';
import { createDashboard, dashboardsStore } from './dashboards_store';
import type { Dashboard, TileTarget } from './types';

export const DASHBOARD_TAB_KIND = 'dashboard';

export const dashboardTabId = (id: string) => `dashboard-${id}`;
export const dashboardIdOfTab = (tabId: string) => tabId.replace(/^dashboard-/, '');

// A dashboard's tab says what it is, as a file browser's does, so it does
// not read as a terminal to the host of the same name.
export const dashboardTabTitle = (name: string) => `Dashboard: ${name}`;

export function syncDashboardTabs(): void {
  const { list, loaded } = dashboardsStore.getState();
  if (!loaded) return;
  for (const tab of tabsStore.getState().tabs) {
    if (tab.kind !== DASHBOARD_TAB_KIND) continue;
    const d = list.find((x) => dashboardTabId(x.id) === tab.sessionId);
    if (!d) tabsStore.removeTab(tab.sessionId);
    else if (tab.title !== dashboardTabTitle(d.name)) tabsStore.updateTab(tab.sessionId, (t) => ({ ...t, title: dashboardTabTitle(d.name) }));
  }
}

export function openDashboard(id: string): void {
  const d = dashboardsStore.getState().list.find((x) => x.id === id);
  tabsStore.addTab({ sessionId: dashboardTabId(id), kind: DASHBOARD_TAB_KIND, title: d ? dashboardTabTitle(d.name) : 'Dashboard' });
}

export async function createAndOpen(name: string, targets: TileTarget[], tree: Tree, open = true): Promise<Dashboard | null> {
  const made = await createDashboard(name, targets, tree);
  if (made && open) openDashboard(made.id);
  return made;
}

// The status bar on a dashboard's tab: what it shows, with no connection
// state of its own (each tile has its host's).
export function DashboardTabStatus({ tabId }: { tabId: string }) {
  const name = useStore(dashboardsStore, (s) => s.list.find((d) => dashboardTabId(d.id) === tabId)?.name ?? '');
  return createElement('span', { className: 'status-item' }, `Dashboard: ${name}`);
}
