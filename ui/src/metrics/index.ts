// What the rest of the interface uses of this feature.

export { metricsApi } from './api';
export { reloadDashboards } from './dashboards_store';
export { alertLevels, metricRoutes, type MetricEventTargets } from './routes';
export type { Dashboard, DashboardTile, HostHealth, HostMetrics, MetricsSample, Thresholds } from './types';
export { isWindowsSample, useWindowsHosts } from './windows_hosts';
export { DASHBOARD_TAB_KIND, dashboardIdOfTab, dashboardTabId, dashboardTabTitle } from './dashboard_tabs';
export { dashboardsStore } from './dashboards_store';
