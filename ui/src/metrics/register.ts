// Puts monitoring into the main view: the metrics window, the status bar's
// metrics, dashboard tabs and dialogs, the "Dashboards" button, the host
// menu and palette entries, the Monitoring settings page, the loading at
// unlock and the reset on lock.

import './metrics.css';

import {
  addNodeAction,
  addPaletteProvider,
  addSettingsPage,
  addTabKind,
  addTerminalTabMenuEntry,
  mainViewExtras,
  type PaletteItem,
  registerMainViewService,
  placeView,
  railButtons,
  sidebarSections,
  statusBarItems,
  treeHostMarks,
} from '../base/main_view_slots';
import { coreDataStore } from '../base/core_data';
import { onResetOnLock } from '../base/reset';
import { focusedSavedHost, tabsStore } from '../terminal';
import { DashboardDialogsHost } from './dashboard_dialogs';
import { confirmDeleteDashboard, DashboardTab } from './dashboard_tab';
import { DashboardsButton } from './dashboards_button';
import { DashboardsSection } from './dashboards_sidebar';
import { HostMarks } from './host_marks';
import { DASHBOARD_TAB_KIND, DashboardTabStatus, dashboardIdOfTab, openDashboard, syncDashboardTabs } from './dashboard_tabs';
import { dashboardsStore, reloadDashboards, resetDashboardsOnLock, sortedByName } from './dashboards_store';
import { loadMetricsAndHealth, openMetricsWindow, refreshHost, resetMetricsOnLock } from './metrics_store';
import { MetricsWindowHost } from './metrics_window';
import { MonitoringPage } from './settings_page';
import { MetricsFooter } from './status_footer';

addSettingsPage({
  id: 'monitoring',
  label: 'Monitoring',
  tab: 'Monitoring',
  section: 'Monitoring and activity',
  tooltip: 'Host metrics sampling, alerts, the status bar and how long the activity log is kept.',
  order: 65,
  view: MonitoringPage,
});

addTabKind(DASHBOARD_TAB_KIND, { view: DashboardTab, noun: 'Dashboard', status: DashboardTabStatus });
mainViewExtras.push(MetricsWindowHost, DashboardDialogsHost);
placeView(statusBarItems, 10, MetricsFooter);
placeView(railButtons, 40, DashboardsButton);
treeHostMarks.push(HostMarks);
sidebarSections.push({ key: 'dashboards', view: DashboardsSection });

// The main view mounts at unlock: the samples, health and dashboards load then.
registerMainViewService(() => {
  void loadMetricsAndHealth();
  void reloadDashboards();
  return dashboardsStore.subscribe(syncDashboardTabs);
});
onResetOnLock(() => {
  resetMetricsOnLock();
  resetDashboardsOnLock();
});

addNodeAction({
  id: 'metrics',
  // After Port forwards, as in the host menu's order.
  order: 8,
  hostsOnly: true,
  menuLabel: 'Metrics…',
  paletteTitle: (_kind, name) => `Metrics for ${name}…`,
  run: (node) => openMetricsWindow(node.id),
});

// Before Port forwards.
addTerminalTabMenuEntry({
  order: 58,
  items: ({ hostId }) => (hostId ? [{ label: 'Host metrics…', onSelect: () => openMetricsWindow(hostId) }] : []),
});

addNodeAction({
  id: 'dashboard',
  order: 30,
  // A group's menu offers it right after Session logging.
  groupOrder: 15,
  menuLabel: 'Add to dashboard…',
  groupMenuLabel: 'Add group to dashboard…',
  selection: {
    menuLabel: (count) => `Add selected (${count}) to dashboard…`,
    run: (hostIds) => dashboardsStore.setState({ addTo: { targets: hostIds.map((hostId) => ({ kind: 'host', hostId })), label: `${hostIds.length} hosts` } }),
  },
  paletteTitle: (kind, name) => (kind === 'host' ? `Add ${name} to a dashboard…` : `Add group ${name} to a dashboard…`),
  run: (node, name) =>
    dashboardsStore.setState({
      addTo:
        node.kind === 'host'
          ? { targets: [{ kind: 'host', hostId: node.id }], label: name }
          : { targets: [{ kind: 'group', groupId: node.id }], label: `the group "${name}" (one tile per host)` },
    }),
});

addPaletteProvider('metrics', () => {
  const items: PaletteItem[] = coreDataStore.getState().tree.hosts.map((h) => ({
    id: `host.refresh:${h.id}`,
    title: `Refresh metrics for ${h.name} now`,
    group: 'Hosts',
    kind: 'action',
    run: () => void refreshHost(h.id),
  }));
  const hostId = focusedSavedHost();
  if (hostId) items.push({ id: 'tab.metrics', title: 'Metrics for this host…', group: 'Terminal', kind: 'action', run: () => openMetricsWindow(hostId) });
  return items;
});

addPaletteProvider('dashboards', () => {
  const { tabs, activeId } = tabsStore.getState();
  const active = tabs.find((t) => t.sessionId === activeId);
  const items: PaletteItem[] = [];
  if (active?.kind === DASHBOARD_TAB_KIND) {
    const id = dashboardIdOfTab(active.sessionId);
    items.push({ id: 'tab.renameDashboard', title: 'Rename dashboard…', group: 'Tabs', kind: 'action', run: () => dashboardsStore.setState({ nameDialog: { mode: 'rename', id } }) });
  }
  for (const d of sortedByName(dashboardsStore.getState().list)) {
    items.push(
      { id: `dashboard.open:${d.id}`, title: d.name, group: 'Dashboards', kind: 'view', hint: 'Dashboard', run: () => openDashboard(d.id) },
      { id: `dashboard.add:${d.id}`, title: `Add hosts or groups to ${d.name}…`, group: 'Dashboards', kind: 'action', run: () => dashboardsStore.setState({ pickFor: d.id }) },
      { id: `dashboard.rename:${d.id}`, title: `Rename dashboard ${d.name}…`, group: 'Dashboards', kind: 'action', run: () => dashboardsStore.setState({ nameDialog: { mode: 'rename', id: d.id } }) },
      { id: `dashboard.delete:${d.id}`, title: `Delete dashboard ${d.name}…`, group: 'Dashboards', kind: 'action', run: () => void confirmDeleteDashboard(d) },
    );
  }
  items.push({ id: 'dashboard.new', title: 'New dashboard…', group: 'Dashboards', kind: 'action', run: () => dashboardsStore.setState({ nameDialog: { mode: 'new', targets: [] } }) });
  return items;
});
