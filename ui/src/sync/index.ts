// What the rest of the interface uses of this feature.

export { syncRoutes, type SyncEventTargets } from './routes';
