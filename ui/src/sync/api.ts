// Engine methods of folder sync.

import { apiRequest } from '../base/api/request';
import type { SyncLogEntry, SyncPair, SyncStatus } from './types';

export const syncApi = {
  listSyncPairs: () => apiRequest<SyncPair[]>({ cmd: 'listSyncPairs' }, 'syncPairs'),
  saveSyncPair: (pair: SyncPair) => apiRequest<SyncPair>({ cmd: 'saveSyncPair', pair }, 'syncPair'),
  deleteSyncPair: (id: string) => apiRequest<void>({ cmd: 'deleteSyncPair', id }, 'unit'),
  listSyncStatus: () => apiRequest<SyncStatus[]>({ cmd: 'listSyncStatus' }, 'syncStatuses'),
  syncNow: (id: string) => apiRequest<void>({ cmd: 'syncNow', id }, 'unit'),
  syncApprove: (id: string, previewId: string) => apiRequest<void>({ cmd: 'syncApprove', id, previewId }, 'unit'),
  syncDismiss: (id: string, previewId: string) => apiRequest<void>({ cmd: 'syncDismiss', id, previewId }, 'unit'),
  syncLog: (id: string, limit: number) => apiRequest<SyncLogEntry[]>({ cmd: 'syncLog', id, limit }, 'syncLog'),
  setSyncPaused: (paused: boolean) => apiRequest<void>({ cmd: 'setSyncPaused', paused }, 'unit'),
};
