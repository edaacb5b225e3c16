// The transfer queue's records as the engine sends and takes them.

import type { FsEndpoint } from './types';

export type TransferState =
  | { state: 'queued' }
  | { state: 'running' }
  | { state: 'paused' }
  | { state: 'done' }
  | { state: 'skipped' }
  | { state: 'cancelled' }
  | { state: 'failed'; error: string };

export type TransferStateName = TransferState['state'];

export interface TransferInfo {
  id: string;
  batch: string;
  name: string;
  from: FsEndpoint;
  fromPath: string;
  fromLabel: string;
  to: FsEndpoint;
  toPath: string;
  toLabel: string;
  // Bytes; null when the engine could not tell.
  size: number | null;
  transferred: number;
  bytesPerSec: number;
  state: TransferState;
  resumable: boolean;
  // Why the engine left this entry of a folder out (it is then skipped).
  note?: string | null;
  // The folder copy it belongs to; null for a file queued on its own.
  group?: string | null;
  // The number of the engine's publication whose state this is: a listed
  // record carries the latest number there was when the list was read.
  // 0 before anything was published.
  revision: number;
}

export interface TransferRequest {
  from: FsEndpoint;
  fromPath: string;
  to: FsEndpoint;
  toDir: string;
  deleteSourceAfter: boolean;
}

export type ConflictPolicy = 'ask' | 'skip' | 'overwrite' | 'overwriteIfNewer' | 'rename';

export interface TransferOptions {
  conflict: ConflictPolicy;
  preserveTimes: boolean;
  preservePermissions: boolean;
}
