// What the rest of the interface uses of this feature.

export { fleetRoutes, type FleetEventTargets } from './routes';
export { FLEET_TAB_ID, FLEET_TAB_KIND, openFleetTab, openRunDialog, showStartedRun } from './fleet_store';
export type { FleetRunDetail } from './types';
export { HOST_STATUS } from './fleet_rules';
export { HostPicker, type Picked, pickedHosts } from './host_picker';
