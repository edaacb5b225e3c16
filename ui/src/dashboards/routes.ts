// Saved dashboards. The dashboard views are still to come; until they
// register their target the event changes nothing.

import { type EventRoute, route } from '../events/router';

export interface DashboardEventTargets {
  dashboardsChanged?(): void;
}

export function dashboardRoutes(targets: DashboardEventTargets = {}): Record<string, EventRoute> {
  return {
    dashboardsChanged: route('unlocked', () => targets.dashboardsChanged?.()),
  };
}
