// What the rest of the interface uses of this feature.

export { fleetRoutes, type FleetEventTargets } from './routes';
export { openFleetTab, openRunDialog } from './fleet_store';
