// Every feature's event routes, added when the page starts: events arrive
// from the first moment, before the main view and its features have
// loaded. A feature adds one line here; its routes live in its own folder
// and load only what routing needs.

import { activityRoutes } from './activity/routes';
import { adminRoutes } from './admin/routes';
import { backupRoutes } from './backup/routes';
import { clipsRoutes } from './clips/routes';
import { dashboardRoutes } from './dashboards/routes';
import { discoveryRoutes } from './discovery/routes';
import { addEventRoutes, type EventRoute } from './events/router';
import { fileRoutes } from './files/routes';
import { fleetRoutes } from './fleet/routes';
import { forwardRoutes } from './forwards/routes';
import { keyRoutes } from './keys/routes';
import { metricRoutes } from './metrics/routes';
import { promptRoutes } from './prompts/routes';
import { settingsRoutes } from './settings/routes';
import { syncRoutes } from './sync/routes';
import { terminalRoutes } from './terminal/routes';
import { treeRoutes } from './tree/routes';
import { updateRoutes } from './updates/routes';
import { vaultRoutes } from './vault/routes';
import { workspaceRoutes } from './workspaces/routes';

// In the order their actions run for an event that several follow (a
// removed session leaves its tab before its clips state).
export const featureRoutes: Array<(targets?: never) => Record<string, EventRoute>> = [
  vaultRoutes,
  settingsRoutes,
  treeRoutes,
  keyRoutes,
  adminRoutes,
  activityRoutes,
  terminalRoutes,
  clipsRoutes,
  promptRoutes,
  fileRoutes,
  forwardRoutes,
  metricRoutes,
  dashboardRoutes,
  syncRoutes,
  backupRoutes,
  discoveryRoutes,
  fleetRoutes,
  updateRoutes,
  workspaceRoutes,
];

for (const routes of featureRoutes) addEventRoutes(routes());
