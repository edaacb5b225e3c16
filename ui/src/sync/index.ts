// What the rest of the interface uses of this feature.

export { syncRoutes, type SyncEventTargets } from './routes';
export { openSyncTab, syncStore } from './sync_store';
export type { SyncPair, SyncStatus } from './types';
