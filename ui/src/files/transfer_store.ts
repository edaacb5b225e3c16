// The window's copy of the engine's transfer queue: loaded when the main
// view starts, whenever the drawer opens and whenever the shell says the
// window missed events; kept current by the queue's change events (each a
// batch, applied in one step however many transfers it names), and changed
// otherwise only by the engine's replies. Also the SFTP sessions that
// transfers still use after their pane let them go.

import { errorMessage } from '../base/api/errors';
import { apiRequest } from '../base/api/request';
import { isNumber, readLocal, writeLocal } from '../base/local';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { filesApi } from './api';
import { filesStore } from './sftp_store';
import { clampDrawerHeight, DEFAULT_DRAWER_HEIGHT, isActive, isFinished } from './transfer_rules';
import type { TransferInfo, TransferOptions, TransferRequest } from './transfer_types';
import type { FsEndpoint } from './types';

export const transfersApi = {
  transferEnqueue: (items: TransferRequest[], options: TransferOptions | null) =>
    apiRequest<TransferInfo[]>({ cmd: 'transferEnqueue', items, options }, 'transfers'),
  listTransfers: () => apiRequest<TransferInfo[]>({ cmd: 'listTransfers' }, 'transfers'),
  transferPause: (id: string) => apiRequest<void>({ cmd: 'transferPause', id }, 'unit'),
  transferResume: (id: string) => apiRequest<void>({ cmd: 'transferResume', id }, 'unit'),
  transferCancel: (id: string) => apiRequest<void>({ cmd: 'transferCancel', id }, 'unit'),
  transferRetry: (id: string) => apiRequest<void>({ cmd: 'transferRetry', id }, 'unit'),
  transfersClearFinished: () => apiRequest<void>({ cmd: 'transfersClearFinished' }, 'unit'),
};

const HEIGHT_KEY = 'qor.transferDrawerHeight';

const storedHeight = () =>
  readLocal(HEIGHT_KEY, DEFAULT_DRAWER_HEIGHT, (v) => {
    const height = isNumber(v);
    return height !== undefined && height > 0 ? height : undefined;
  });

export interface TransfersState {
  list: TransferInfo[];
  open: boolean;
  height: number;
  // SFTP sessions no pane uses any more, kept open for their transfers.
  lingering: string[];
}

export const transfersStore = createStore<TransfersState>({ list: [], open: false, height: storedHeight(), lingering: [] });

// Positions by id, worked out once per list: a batch of thousands of
// changes is one pass, not one search each.
const positions = new WeakMap<readonly TransferInfo[], Map<string, number>>();
function positionsOf(list: readonly TransferInfo[]): Map<string, number> {
  let map = positions.get(list);
  if (!map) {
    map = new Map(list.map((t, i) => [t.id, i]));
    positions.set(list, map);
  }
  return map;
}

function putAll(list: TransferInfo[], added: readonly TransferInfo[], removed: readonly string[] = []): TransferInfo[] {
  if (added.length === 0 && removed.length === 0) return list;
  const at = positionsOf(list);
  const next = [...list];
  for (const t of added) {
    const index = at.get(t.id);
    if (index !== undefined) next[index] = t;
    else {
      at.set(t.id, next.length);
      next.push(t);
    }
  }
  positions.delete(list);
  if (removed.length === 0) return next;
  const gone = new Set(removed);
  return next.filter((t) => !gone.has(t.id));
}

// While the list is being re-read, the changes that come in meanwhile; null
// when no re-read is under way.
let sinceReload: { changed: Map<string, TransferInfo>; removed: Set<string> } | null = null;

// One batch of the engine's changes, in one step.
export function applyTransferChanges(changed: readonly TransferInfo[], removed: readonly string[]): void {
  if (sinceReload) {
    for (const t of changed) sinceReload.changed.set(t.id, t);
    for (const id of removed) {
      sinceReload.changed.delete(id);
      sinceReload.removed.add(id);
    }
  }
  transfersStore.setState((s) => ({ list: putAll(s.list, changed, removed) }));
}

export function putTransfer(transfer: TransferInfo): void {
  applyTransferChanges([transfer], []);
}

export function removeTransfer(id: string): void {
  applyTransferChanges([], [id]);
}

export function findTransfer(id: string): TransferInfo | undefined {
  const { list } = transfersStore.getState();
  const index = positionsOf(list).get(id);
  return index === undefined ? undefined : list[index];
}

export function transferState(id: string): string | undefined {
  return findTransfer(id)?.state.state;
}

// A change that came in while the list was read is newer than the list,
// except one that puts a transfer the list shows finished back to active:
// that one was sent before the list was read, and is dropped.
function mergeReload(list: TransferInfo[], since: NonNullable<typeof sinceReload>): TransferInfo[] {
  const at = positionsOf(list);
  const changed = [...since.changed.values()].filter((t) => {
    const index = at.get(t.id);
    const listed = index === undefined ? undefined : list[index];
    return listed === undefined || isActive(listed) || !isActive(t);
  });
  return putAll(list, changed, [...since.removed]);
}

let reloading: Promise<void> | null = null;
let reloadAgain = false;

// Re-reads the whole list. A call while one is under way reads once more
// after it, so the last read always starts after the last call.
export async function loadTransfers(): Promise<void> {
  if (reloading) {
    reloadAgain = true;
    return reloading;
  }
  reloading = (async () => {
    do {
      reloadAgain = false;
      const since = { changed: new Map<string, TransferInfo>(), removed: new Set<string>() };
      sinceReload = since;
      try {
        const list = await transfersApi.listTransfers();
        transfersStore.setState({ list: mergeReload(list, since) });
      } catch {
        // The events fill the list in as transfers change.
      } finally {
        sinceReload = null;
      }
    } while (reloadAgain);
  })();
  try {
    await reloading;
  } finally {
    reloading = null;
  }
}

export function setDrawerOpen(open: boolean): void {
  transfersStore.setState({ open });
  if (open) void loadTransfers();
}

export function toggleDrawer(): void {
  setDrawerOpen(!transfersStore.getState().open);
}

export function setDrawerHeight(height: number): void {
  const clamped = clampDrawerHeight(height, window.innerHeight);
  writeLocal(HEIGHT_KEY, clamped);
  transfersStore.setState({ height: clamped });
}

// Queues copies. True when the engine took the request.
export async function enqueueTransfers(items: TransferRequest[], options: TransferOptions | null = null): Promise<boolean> {
  if (items.length === 0) return true;
  try {
    const created = await transfersApi.transferEnqueue(items, options);
    transfersStore.setState((s) => ({ list: putAll(s.list, created), open: true }));
    if (created.length === 0) toast.info('Nothing to transfer: the selected folders are empty.');
    return true;
  } catch (e) {
    toast.error(`Could not queue the transfer: ${errorMessage(e)}`);
    return false;
  }
}

export type TransferAction = 'pause' | 'resume' | 'cancel' | 'retry';

const ACTION_CALLS: Record<TransferAction, (id: string) => Promise<void>> = {
  pause: transfersApi.transferPause,
  resume: transfersApi.transferResume,
  cancel: transfersApi.transferCancel,
  retry: transfersApi.transferRetry,
};

export async function runTransferAction(action: TransferAction, transfer: TransferInfo): Promise<void> {
  try {
    await ACTION_CALLS[action](transfer.id);
  } catch (e) {
    toast.error(`Could not ${action} ${transfer.name}: ${errorMessage(e)}`);
  }
}

// The same control for every transfer of one enqueue: the engine takes the
// batch's id in the place of a transfer's.
export async function runGroupAction(action: TransferAction, batch: string, name: string): Promise<void> {
  try {
    await ACTION_CALLS[action](batch);
  } catch (e) {
    toast.error(`Could not ${action} ${name}: ${errorMessage(e)}`);
  }
}

export async function clearFinishedTransfers(): Promise<void> {
  try {
    await transfersApi.transfersClearFinished();
    transfersStore.setState((s) => ({ list: s.list.filter((t) => !isFinished(t)) }));
  } catch (e) {
    toast.error(`Could not clear finished transfers: ${errorMessage(e)}`);
  }
}

const usesSession = (endpoint: FsEndpoint, id: string) => endpoint.kind === 'sftp' && endpoint.id === id;

const paneUses = (id: string) => Object.values(filesStore.getState().paneSessions).includes(id);
const transferUses = (id: string) =>
  transfersStore.getState().list.some((t) => isActive(t) && (usesSession(t.from, id) || usesSession(t.to, id)));

// A session stays open while a pane or an active transfer uses it.
const sessionInUse = (id: string) => paneUses(id) || transferUses(id);

function closeSession(id: string): void {
  void filesApi.sftpClose(id).catch(() => undefined);
}

// A pane let go of its session: closed now, or once its transfers end.
export function releaseSftpSession(id: string): void {
  // Another pane on the same session lets go of it itself.
  if (paneUses(id)) return;
  if (!transferUses(id)) {
    closeSession(id);
    return;
  }
  transfersStore.setState((s) => ({ lingering: s.lingering.includes(id) ? s.lingering : [...s.lingering, id] }));
}

// After a transfer ended: the lingering sessions nothing uses any more close.
export function releaseLingeringSessions(): void {
  const { lingering } = transfersStore.getState();
  const done = lingering.filter((id) => !sessionInUse(id));
  if (done.length === 0) return;
  transfersStore.setState((s) => ({ lingering: s.lingering.filter((id) => !done.includes(id)) }));
  for (const id of done) closeSession(id);
}

// The window closes: the sessions kept for transfers go with it, whatever
// the transfers still need.
export function takeLingeringSessions(): string[] {
  const { lingering } = transfersStore.getState();
  transfersStore.setState({ lingering: [] });
  return lingering;
}

export function resetTransfersOnLock(): void {
  transfersStore.setState({ list: [], open: false, lingering: [] });
}
