// Folder sync's records as the engine sends them.

export type SyncDirection = 'localToRemote' | 'remoteToLocal';
export type SyncMode = 'automatic' | 'notify';
export type DeletePolicy = 'trash' | 'delete' | 'never';

export interface SyncPair {
  id: string;
  name: string;
  hostId: string;
  accountId: string | null;
  localPath: string;
  remotePath: string;
  direction: SyncDirection;
  mode: SyncMode;
  deletions: DeletePolicy;
  ignore: string[];
  remoteIntervalSecs: number;
  useInotify: boolean;
  deleteLimitCount: number;
  deleteLimitPercent: number;
  trashRetentionDays: number;
  enabled: boolean;
  initialized: boolean;
}

export type SyncState =
  | { state: 'idle' }
  | { state: 'disabled' }
  | { state: 'paused' }
  | { state: 'scanning' }
  | { state: 'applying'; done: number; total: number }
  | { state: 'waiting' }
  | { state: 'offline'; message: string }
  | { state: 'error'; message: string };

export type SyncHold = { reason: 'firstRun' } | { reason: 'deleteLimit'; deletes: number; limit: string } | { reason: 'approval' };

export type SyncActionKind = 'create' | 'update' | 'conflict' | 'delete' | 'mkdir' | 'rmdir';

export interface SyncAction {
  path: string;
  kind: SyncActionKind;
  size: number;
}

export interface SyncPreview {
  id: string;
  pairId: string;
  hold: SyncHold;
  actions: SyncAction[];
  createdAt: number;
}

export interface SyncStatus {
  pairId: string;
  state: SyncState;
  lastRunAt: number | null;
  lastChanges: number;
  pending: SyncPreview | null;
  detection: string;
}

export type SyncLogLevel = 'info' | 'warning' | 'error';

export interface SyncLogEntry {
  at: number;
  level: SyncLogLevel;
  message: string;
  path: string | null;
}

export const NIL_ID = '00000000-0000-0000-0000-000000000000';
