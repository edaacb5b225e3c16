// The words folder sync shows: a pair's state, its hold, an action's line.

import type { SyncAction, SyncHold, SyncPair, SyncState, SyncStatus } from './types';
import { NIL_ID } from './types';

export function stateLabel(state: SyncState | undefined): string {
  if (!state) return 'Not running';
  switch (state.state) {
    case 'idle':
      return 'Up to date';
    case 'disabled':
      return 'Turned off';
    case 'paused':
      return 'Paused';
    case 'scanning':
      return 'Scanning…';
    case 'applying':
      return `Applying ${state.done} of ${state.total}`;
    case 'waiting':
      return 'Waiting for review';
    case 'offline':
      return `Offline: ${state.message}`;
    case 'error':
      return `Error: ${state.message}`;
  }
}

export function stateTone(state: SyncState | undefined): 'ok' | 'busy' | 'attention' | 'bad' | 'off' {
  switch (state?.state) {
    case 'idle':
      return 'ok';
    case 'scanning':
    case 'applying':
      return 'busy';
    case 'waiting':
      return 'attention';
    case 'offline':
    case 'error':
      return 'bad';
    default:
      return 'off';
  }
}

export function holdText(hold: SyncHold, actions: number): string {
  switch (hold.reason) {
    case 'firstRun':
      return `First run: ${actions} changes to review`;
    case 'deleteLimit':
      return `Held: ${hold.deletes} deletions is ${hold.limit}`;
    case 'approval':
      return `${actions} changes waiting for approval`;
  }
}

const KIND_WORDS: Record<SyncAction['kind'], string> = {
  create: 'Copy',
  update: 'Update',
  conflict: 'Conflict (keep both)',
  delete: 'Delete',
  mkdir: 'Create folder',
  rmdir: 'Remove folder',
};

export function actionLine(action: SyncAction): string {
  return `${KIND_WORDS[action.kind]} ${action.path}`;
}

export function directionText(pair: Pick<SyncPair, 'direction'>): string {
  return pair.direction === 'localToRemote' ? 'This computer → host' : 'Host → this computer';
}

// A new pair as the editor starts it.
export function blankPair(hostId: string): SyncPair {
  return {
    id: NIL_ID,
    name: '',
    hostId,
    accountId: null,
    localPath: '',
    remotePath: '',
    direction: 'localToRemote',
    mode: 'automatic',
    deletions: 'trash',
    ignore: [],
    remoteIntervalSecs: 300,
    useInotify: true,
    deleteLimitCount: 100,
    deleteLimitPercent: 50,
    trashRetentionDays: 30,
    enabled: true,
    initialized: false,
  };
}

// One rule a line; blank lines are dropped by the engine.
export function ignoreFromText(text: string): string[] {
  return text.split('\n');
}

export function needsReview(status: SyncStatus | undefined): boolean {
  return Boolean(status?.pending);
}
