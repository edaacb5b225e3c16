// What the rest of the interface uses of this feature.

export { updateRoutes, type UpdateEventTargets } from './routes';
export { openUpdatesTab } from './updates_store';
