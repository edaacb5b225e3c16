// The saved pairs, their live statuses, the global pause and what the
// folder sync tab shows. Kept light: the event routes load this module.

import { errorMessage } from '../base/api/errors';
import { coreDataStore, reportLoadFailure } from '../base/core_data';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { tabsStore } from '../terminal';
import { syncApi } from './api';
import type { SyncLogEntry, SyncPair, SyncStatus } from './types';

export const SYNC_TAB_KIND = 'folder-sync';
export const SYNC_TAB_ID = 'folder-sync';

export interface SyncViewState {
  pairs: SyncPair[];
  statuses: Record<string, SyncStatus>;
  // The pair whose card is opened for its review and log, if any.
  selected: string | null;
  // The pair in the editor: a copy being changed, or null.
  editing: SyncPair | null;
  editError: string | null;
  log: SyncLogEntry[];
  busy: boolean;
}

const initial: SyncViewState = { pairs: [], statuses: {}, selected: null, editing: null, editError: null, log: [], busy: false };

export const syncStore = createStore<SyncViewState>({ ...initial });

export function syncPaused(): boolean {
  return coreDataStore.getState().settings?.syncPaused === true;
}

export async function reloadSyncPairs(): Promise<void> {
  try {
    const pairs = await syncApi.listSyncPairs();
    syncStore.setState({ pairs });
  } catch (error) {
    reportLoadFailure('sync pairs', error);
  }
}

export async function reloadSyncStatuses(): Promise<void> {
  try {
    const list = await syncApi.listSyncStatus();
    syncStore.setState({ statuses: Object.fromEntries(list.map((s) => [s.pairId, s])) });
  } catch (error) {
    reportLoadFailure('sync statuses', error);
  }
}

export async function loadSync(): Promise<void> {
  await reloadSyncPairs();
  await reloadSyncStatuses();
}

export function putSyncStatus(status: unknown): void {
  const s = status as SyncStatus | undefined;
  if (!s?.pairId) return;
  syncStore.setState({ statuses: { ...syncStore.getState().statuses, [s.pairId]: s } });
}

export function resetSyncOnLock(): void {
  syncStore.setState({ ...initial });
}

export function openSyncTab(pairId?: string): void {
  // A tab that is open already comes to the front.
  tabsStore.addTab({ sessionId: SYNC_TAB_ID, kind: SYNC_TAB_KIND, title: 'Folder sync' });
  if (pairId) void selectPair(pairId);
}

export async function selectPair(pairId: string | null): Promise<void> {
  syncStore.setState({ selected: pairId, log: [] });
  if (!pairId) return;
  try {
    const log = await syncApi.syncLog(pairId, 500);
    if (syncStore.getState().selected === pairId) syncStore.setState({ log });
  } catch (error) {
    reportLoadFailure('the sync log', error);
  }
}

export function editPair(pair: SyncPair | null): void {
  syncStore.setState({ editing: pair ? { ...pair, ignore: [...pair.ignore] } : null, editError: null });
}

export function changeEditing(change: Partial<SyncPair>): void {
  const editing = syncStore.getState().editing;
  if (editing) syncStore.setState({ editing: { ...editing, ...change } });
}

export async function saveEditing(): Promise<boolean> {
  const editing = syncStore.getState().editing;
  if (!editing) return false;
  try {
    const saved = await syncApi.saveSyncPair(editing);
    syncStore.setState({ editing: null, editError: null });
    await reloadSyncPairs();
    toast.success(`Saved ${saved.name}`);
    return true;
  } catch (error) {
    // The engine's check says what is wrong; it stays beside the form.
    syncStore.setState({ editError: errorMessage(error) });
    return false;
  }
}

async function act(work: () => Promise<void>, failure: string): Promise<void> {
  syncStore.setState({ busy: true });
  try {
    await work();
  } catch (error) {
    toast.error(`${failure}: ${errorMessage(error)}`);
  } finally {
    syncStore.setState({ busy: false });
  }
}

export const deletePair = (pair: SyncPair) =>
  act(async () => {
    await syncApi.deleteSyncPair(pair.id);
    if (syncStore.getState().selected === pair.id) syncStore.setState({ selected: null, log: [] });
    await reloadSyncPairs();
  }, `Could not delete ${pair.name}`);

export const syncNow = (pair: SyncPair) => act(() => syncApi.syncNow(pair.id), `Could not sync ${pair.name}`);

export const approvePlan = (pairId: string, previewId: string) =>
  act(async () => {
    await syncApi.syncApprove(pairId, previewId);
    await selectPair(pairId);
  }, 'The changes were not applied');

export const dismissPlan = (pairId: string, previewId: string) =>
  act(async () => {
    await syncApi.syncDismiss(pairId, previewId);
    await selectPair(pairId);
  }, 'The changes were not dismissed');

// The switch turns at once; a refusal turns it back.
export async function setPaused(paused: boolean): Promise<void> {
  const flip = (value: unknown) => {
    const settings = coreDataStore.getState().settings;
    if (settings) coreDataStore.setState({ settings: { ...settings, syncPaused: value } });
  };
  const before = coreDataStore.getState().settings?.syncPaused;
  flip(paused);
  try {
    await syncApi.setSyncPaused(paused);
  } catch (error) {
    flip(before);
    toast.error(`Could not ${paused ? 'pause' : 'resume'} syncing: ${errorMessage(error)}`);
  }
}

// The pairs whose plans wait for review, in pair order.
export function heldPairIds(state: Pick<SyncViewState, 'pairs' | 'statuses'>): string[] {
  return state.pairs.filter((p) => state.statuses[p.id]?.pending).map((p) => p.id);
}
