// The window's copy of the engine's transfer queue: loaded when the main
// view starts, whenever the drawer opens and whenever the shell says the
// window missed events; kept current by the queue's change events (each a
// batch; the batches of one frame are applied in one step however many
// transfers they name), and changed otherwise only by the engine's replies.
// Also the SFTP sessions that transfers still use after their pane let them
// go.

import { errorMessage } from '../base/api/errors';
import { apiRequest } from '../base/api/request';
import { isNumber, readLocal, writeLocal } from '../base/local';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { filesApi } from './api';
import { filesStore } from './sftp_store';
import { indexOf, isActive, isFinished } from './transfer_index';
import { ByteRate, SILENCE_MS } from './transfer_rate';
import { clampDrawerHeight, DEFAULT_DRAWER_HEIGHT, summaryOf, type TransferSummary } from './transfer_rules';
import type { TransferInfo, TransferOptions, TransferRequest } from './transfer_types';

export const transfersApi = {
  transferEnqueue: (items: TransferRequest[], options: TransferOptions | null) =>
    apiRequest<TransferInfo[]>({ cmd: 'transferEnqueue', items, options }, 'transfers'),
  listTransfers: () => apiRequest<TransferInfo[]>({ cmd: 'listTransfers' }, 'transfers'),
  transferPause: (id: string) => apiRequest<void>({ cmd: 'transferPause', id }, 'unit'),
  transferResume: (id: string) => apiRequest<void>({ cmd: 'transferResume', id }, 'unit'),
  transferCancel: (id: string) => apiRequest<void>({ cmd: 'transferCancel', id }, 'unit'),
  transferRetry: (id: string) => apiRequest<void>({ cmd: 'transferRetry', id }, 'unit'),
  // Every finished transfer, or only those of one batch or folder copy.
  transfersClearFinished: (id?: string) =>
    apiRequest<void>({ cmd: 'transfersClearFinished', id: id ?? null }, 'unit'),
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
  // Bytes a second the page saw move: overall, and per batch with work left.
  rates: TransferRates;
}

export interface TransferRates {
  speed: number;
  batches: ReadonlyMap<string, number>;
  // The batches whose bytes stopped coming, and the speeds their running
  // transfers last reported, which no longer hold.
  stalled: ReadonlySet<string>;
  stale: number;
}

const NO_RATES: TransferRates = { speed: 0, batches: new Map(), stalled: new Set(), stale: 0 };

export const transfersStore = createStore<TransfersState>({
  list: [], open: false, height: storedHeight(), lingering: [], rates: NO_RATES,
});

const batchRates = new Map<string, ByteRate>();
const clock = () => (typeof performance === 'undefined' ? Date.now() : performance.now());

// The rates of a list: each batch with work left at the larger of its
// transfers' own speeds and the rate its bytes were seen to move at, or at
// nothing once its bytes have stopped, and overall their sum, so the head
// reads what its group rows add up to. `sample` takes the list's bytes as
// a new sample first (once a frame at most, with the changes); without it
// the rates are only read again.
function measureRates(list: readonly TransferInfo[], sample: boolean): TransferRates {
  const index = indexOf(list);
  const now = clock();
  const batches = new Map<string, number>();
  const stalled = new Set<string>();
  let speed = 0;
  let stale = 0;
  let seen = false;
  for (const [id, tally] of index.batches) {
    const c = tally.counts;
    if (c.queued + c.running + c.paused === 0) continue;
    let rate = batchRates.get(id);
    if (!rate) batchRates.set(id, (rate = new ByteRate()));
    if (sample) rate.add(now, tally.transferred);
    const measured = rate.perSecond(now);
    batches.set(id, measured);
    if (rate.stalled(now)) {
      stalled.add(id);
      stale += tally.bytesPerSec;
      continue;
    }
    const shown = Math.max(tally.bytesPerSec, measured);
    seen ||= shown > 0;
    speed += shown;
  }
  for (const id of batchRates.keys()) if (!batches.has(id)) batchRates.delete(id);
  scheduleRateCheck(seen);
  return { speed, batches, stalled, stale };
}

// The figures of the drawer's head and the status bar, with the speeds the
// page measured and without those that no longer hold.
export function headSummary(list: readonly TransferInfo[], rates: TransferRates): TransferSummary {
  return summaryOf(indexOf(list), rates.speed, rates.stale);
}

// Bytes that stop coming bring no change to sample, so a rate still shown
// is read again once it may have run out: a stalled copy shows no speed and
// no time left rather than the last it had.
let rateCheck: ReturnType<typeof setTimeout> | null = null;

function scheduleRateCheck(needed: boolean): void {
  if (rateCheck !== null) clearTimeout(rateCheck);
  rateCheck = null;
  if (!needed) return;
  rateCheck = setTimeout(() => {
    rateCheck = null;
    transfersStore.setState((s) => ({ rates: measureRates(s.list, false) }));
  }, SILENCE_MS + 50);
}

// The next list, with the index of the old one brought along change by
// change: thousands of changes in a batch are one pass over them, not over
// the queue. Removals make the index afresh the first time it is read.
function putAll(list: TransferInfo[], added: readonly TransferInfo[], removed: readonly string[] = []): TransferInfo[] {
  if (added.length === 0 && removed.length === 0) return list;
  const index = indexOf(list);
  const next = [...list];
  for (const t of added) {
    const at = index.positions.get(t.id);
    if (at !== undefined) {
      index.put(next[at], t, at);
      next[at] = t;
    } else {
      index.put(undefined, t, next.length);
      next.push(t);
    }
  }
  index.retag(next);
  if (removed.length === 0) return next;
  const gone = new Set(removed);
  return next.filter((t) => !gone.has(t.id));
}

// While the list is being re-read, the changes that come in meanwhile; null
// when no re-read is under way.
let sinceReload: { changed: Map<string, TransferInfo>; removed: Set<string> } | null = null;

// The engine's changes not yet applied: the latest state of each, applied
// together at the next frame (or after FLUSH_MS when no frame comes, as in
// a window that is not drawn), so a page gets one update a frame however
// fast the events come. A frame applies at most FRAME_LIMIT of them and
// leaves the rest to the next, so the ten thousand transfers of one folder
// queued at once keep the page answering while they come in.
let pending: { changed: Map<string, TransferInfo>; removed: Set<string> } | null = null;
let pendingFrame: number | null = null;
let pendingTimer: ReturnType<typeof setTimeout> | null = null;
const FLUSH_MS = 100;
const FRAME_LIMIT = 2000;

function schedule(): void {
  if (typeof requestAnimationFrame === 'function') pendingFrame = requestAnimationFrame(() => flushPending(FRAME_LIMIT));
  pendingTimer = setTimeout(() => flushPending(FRAME_LIMIT), FLUSH_MS);
}

function flushPending(limit: number): void {
  if (pendingFrame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(pendingFrame);
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingFrame = null;
  pendingTimer = null;
  const batch = pending;
  if (!batch) return;
  let changed: TransferInfo[];
  if (batch.changed.size <= limit) {
    changed = [...batch.changed.values()];
    pending = null;
  } else {
    changed = [];
    for (const [id, t] of batch.changed) {
      if (changed.length === limit) break;
      changed.push(t);
      batch.changed.delete(id);
    }
    schedule();
  }
  const removed = [...batch.removed];
  batch.removed.clear();
  transfersStore.setState((s) => {
    const list = putAll(s.list, changed, removed);
    return { list, rates: measureRates(list, true) };
  });
}

// Everything heard of, applied now: before a step that reads or replaces
// the whole list.
export function flushTransferChanges(): void {
  flushPending(Infinity);
}

function note(into: { changed: Map<string, TransferInfo>; removed: Set<string> }, changed: readonly TransferInfo[], removed: readonly string[]) {
  for (const t of changed) {
    into.changed.set(t.id, t);
    into.removed.delete(t.id);
  }
  for (const id of removed) {
    into.changed.delete(id);
    into.removed.add(id);
  }
}

// One batch of the engine's changes, applied with the others of this frame.
export function applyTransferChanges(changed: readonly TransferInfo[], removed: readonly string[]): void {
  if (sinceReload) note(sinceReload, changed, removed);
  if (!pending) {
    pending = { changed: new Map(), removed: new Set() };
    schedule();
  }
  note(pending, changed, removed);
}

export function putTransfer(transfer: TransferInfo): void {
  applyTransferChanges([transfer], []);
  flushTransferChanges();
}

export function removeTransfer(id: string): void {
  applyTransferChanges([], [id]);
  flushTransferChanges();
}

// The latest state the page has heard of, applied or not.
export function findTransfer(id: string): TransferInfo | undefined {
  if (pending?.removed.has(id)) return undefined;
  return pending?.changed.get(id) ?? indexOf(transfersStore.getState().list).find(id);
}

export function transferState(id: string): string | undefined {
  return findTransfer(id)?.state.state;
}

// A change that came in while the list was read replaces what the list
// shows only when the engine published it after the list was read (its
// revision is higher); one of a transfer the list does not hold is kept
// only then too, since an older one names a transfer cleared meanwhile.
// Before anything was published (revision 0), a change is taken as newer
// than the list, except one
// that puts a transfer the list shows finished back to active: that one
// was sent before the list was read, and is dropped.
function mergeReload(list: TransferInfo[], since: NonNullable<typeof sinceReload>): TransferInfo[] {
  const index = indexOf(list);
  const listRevision = list[0]?.revision ?? 0;
  const changed = [...since.changed.values()].filter((t) => {
    const listed = index.find(t.id);
    const known = listed?.revision ?? listRevision;
    if (t.revision > 0 && known > 0) return t.revision > known;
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
        // What waits for the next frame is older than the list or among
        // the changes kept since it was asked for.
        pending = null;
        flushTransferChanges();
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
    applyTransferChanges(created, []);
    transfersStore.setState({ open: true });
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

// Every finished transfer, or only those of one group row (the batch of a
// folder copy or of files queued together).
export async function clearFinishedTransfers(group?: { batch: string; name: string }): Promise<void> {
  const goes = (t: TransferInfo) => isFinished(t) && (group === undefined || t.batch === group.batch);
  try {
    await transfersApi.transfersClearFinished(group?.batch);
    flushTransferChanges();
    transfersStore.setState((s) => ({ list: s.list.filter((t) => !goes(t)) }));
  } catch (e) {
    toast.error(`Could not clear ${group ? group.name : 'finished transfers'}: ${errorMessage(e)}`);
  }
}

const paneUses = (id: string) => Object.values(filesStore.getState().paneSessions).includes(id);
const transferUses = (id: string) => {
  flushTransferChanges();
  return indexOf(transfersStore.getState().list).sessionInUse(id);
};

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
  if (lingering.length === 0) return;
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
  pending = null;
  scheduleRateCheck(false);
  batchRates.clear();
  flushTransferChanges();
  transfersStore.setState({ list: [], open: false, lingering: [], rates: NO_RATES });
}
