// What the rest of the interface uses of this feature.

export { fleetRoutes, type FleetEventTargets } from './routes';
export { openFleetTab, openRunDialog, showStartedRun } from './fleet_store';
export type { FleetRunDetail } from './types';
