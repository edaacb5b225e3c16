// Saved dashboards: a change elsewhere reloads the list.

import { type EventRoute, route } from '../events/router';
import { reloadDashboards } from '../metrics';

export interface DashboardEventTargets {
  dashboardsChanged?(): void;
}

export function dashboardRoutes(targets: DashboardEventTargets = { dashboardsChanged: () => void reloadDashboards() }): Record<string, EventRoute> {
  return {
    dashboardsChanged: route('unlocked', () => targets.dashboardsChanged?.()),
  };
}
