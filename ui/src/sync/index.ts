// What the rest of the interface uses of this feature.

export { syncRoutes, type SyncEventTargets } from './routes';
export { openSyncTab, SYNC_TAB_ID, SYNC_TAB_KIND, syncStore } from './sync_store';
export type { SyncPair, SyncStatus } from './types';
