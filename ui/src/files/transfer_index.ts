// What the drawer, the status-bar button and the panes read off the
// transfer list, kept up to date change by change: each batch's tally (its
// counts, bytes and what was left out), the summary figures, the working
// files being written into each folder and the sessions active transfers
// use. A batch of changes costs as much as the transfers it names, not as
// much as the whole queue: a folder of ten thousand files sends a change
// every few milliseconds while it copies.

import type { TransferInfo, TransferStateName } from './transfer_types';
import type { FsEndpoint } from './types';

export interface BatchTally {
  batch: string;
  // The batch's first listed transfer: its labels name the group.
  first: TransferInfo;
  // The deepest folder that holds every source seen so far.
  folder: string;
  // In the list's order.
  members: Map<string, TransferInfo>;
  counts: Record<TransferStateName, number>;
  size: number;
  transferred: number;
  bytesPerSec: number;
  // Why entries were left out: each reason with its entries' names by id.
  notes: Map<string, Map<string, string>>;
  // The list position of its newest member.
  newest: number;
  unfinished: number;
}

export interface Totals {
  active: number;
  counted: number;
  failed: number;
  size: number;
  moved: number;
  speed: number;
  left: number;
}

const ACTIVE: ReadonlySet<TransferStateName> = new Set(['queued', 'running', 'paused']);
const FINISHED: ReadonlySet<TransferStateName> = new Set(['done', 'skipped', 'cancelled']);

export const isActive = (t: TransferInfo): boolean => ACTIVE.has(t.state.state);
// Finished for clearing: a failed transfer stays until it is retried or cancelled.
export const isFinished = (t: TransferInfo): boolean => FINISHED.has(t.state.state);

const noCounts = (): Record<TransferStateName, number> => ({
  queued: 0, running: 0, paused: 0, done: 0, skipped: 0, cancelled: 0, failed: 0,
});

function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

// The deepest folder that holds both `folder` and `path`.
function narrow(folder: string, path: string): string {
  let common = folder;
  while (common.length > 1 && !(path.startsWith(common) && '/\\'.includes(path[common.length] ?? ''))) {
    const up = parentOf(common);
    if (up === common) break;
    common = up;
  }
  return common;
}

// A folder as the key of the files written into it: with its closing
// separator, so "/srv" and "/srv/" are one folder.
export function folderPrefix(folder: string): string {
  return /[\\/]$/.test(folder) ? folder : `${folder}${folder.includes('\\') ? '\\' : '/'}`;
}

const endpointKey = (e: FsEndpoint) => (e.kind === 'sftp' ? `sftp:${e.id}` : e.kind);

const counted = (t: TransferInfo) => t.state.state !== 'skipped' && t.state.state !== 'cancelled';

const PART = '.qorpart';

// The working files of the unfinished transfers writing into one folder:
// "<name>.qorpart", or "<name>.<n>.qorpart" when that was taken. Asked
// name by name, so a folder that ten thousand files are copied into costs
// nothing until a pane lists it.
export class WorkingFiles {
  constructor(private readonly names: ReadonlyMap<string, number> | undefined) {}

  // How many files are being written.
  get size(): number {
    return this.names?.size ?? 0;
  }

  has(entry: string): boolean {
    if (!this.names || !entry.endsWith(PART)) return false;
    const base = entry.slice(0, -PART.length);
    if (this.names.has(base)) return true;
    const numbered = /^(.+)\.[1-3]$/.exec(base);
    return numbered !== null && this.names.has(numbered[1] ?? '');
  }
}

export const NO_WORKING_FILES = new WorkingFiles(undefined);

export class TransferIndex {
  list: readonly TransferInfo[];
  private stale = false;
  readonly positions = new Map<string, number>();
  readonly batches = new Map<string, BatchTally>();
  readonly totals: Totals = { active: 0, counted: 0, failed: 0, size: 0, moved: 0, speed: 0, left: 0 };
  // Folder key → the names active transfers write there, each with how
  // many do.
  private readonly writing = new Map<string, Map<string, number>>();
  // Folder key → what a pane was handed for it, until that folder changes.
  private readonly workingCache = new Map<string, WorkingFiles>();
  private readonly sessions = new Map<string, number>();

  constructor(list: readonly TransferInfo[]) {
    this.list = list;
    list.forEach((t, i) => {
      this.positions.set(t.id, i);
      this.add(t, i);
    });
  }

  // `next` took the place of `old` (or was added at `position`).
  put(old: TransferInfo | undefined, next: TransferInfo, position: number): void {
    // A transfer moved to another batch leaves its old group's folder and
    // order behind: the list is indexed afresh instead.
    if (old && old.batch !== next.batch) this.stale = true;
    if (old) this.take(old);
    this.positions.set(next.id, position);
    this.add(next, position);
  }

  // The list the index now stands for, after put() brought it up to date.
  retag(list: readonly TransferInfo[]): void {
    if (!this.stale) this.list = list;
  }

  find(id: string): TransferInfo | undefined {
    const at = this.positions.get(id);
    return at === undefined ? undefined : this.list[at];
  }

  // The figures of the work under way: the batches that still have
  // something queued, running or paused, each whole (its finished files
  // too), so their progress reads as the running copies' own.
  working(): { total: number; counted: number; size: number; moved: number } {
    const work = { total: 0, counted: 0, size: 0, moved: 0 };
    for (const batch of this.batches.values()) {
      const c = batch.counts;
      if (c.queued + c.running + c.paused === 0) continue;
      work.total += batch.members.size;
      work.counted += batch.members.size - c.skipped - c.cancelled;
      work.size += batch.size;
      work.moved += batch.transferred;
    }
    return work;
  }

  sessionInUse(id: string): boolean {
    return (this.sessions.get(id) ?? 0) > 0;
  }

  // The working files of the unfinished transfers writing into `folder` on
  // `endpoint`.
  workingFiles(endpoint: FsEndpoint, folder: string): WorkingFiles {
    const key = `${endpointKey(endpoint)}\n${folderPrefix(folder)}`;
    let files = this.workingCache.get(key);
    if (!files) {
      files = new WorkingFiles(this.writing.get(key));
      this.workingCache.set(key, files);
    }
    return files;
  }

  private add(t: TransferInfo, position: number): void {
    this.tally(t, 1);
    let batch = this.batches.get(t.batch);
    if (!batch) {
      batch = {
        batch: t.batch, first: t, folder: parentOf(t.fromPath), members: new Map(), counts: noCounts(),
        size: 0, transferred: 0, bytesPerSec: 0, notes: new Map(), newest: position, unfinished: 0,
      };
      this.batches.set(t.batch, batch);
    }
    if (!batch.members.has(t.id)) batch.folder = narrow(batch.folder, t.fromPath);
    if (batch.first.id === t.id) batch.first = t;
    batch.members.set(t.id, t);
    batch.newest = Math.max(batch.newest, position);
    this.tallyBatch(batch, t, 1);
  }

  private take(t: TransferInfo): void {
    this.tally(t, -1);
    const batch = this.batches.get(t.batch);
    if (batch) this.tallyBatch(batch, t, -1);
  }

  private tallyBatch(batch: BatchTally, t: TransferInfo, sign: 1 | -1): void {
    const state = t.state.state;
    batch.counts[state] += sign;
    if (!FINISHED.has(state)) batch.unfinished += sign;
    if (counted(t)) {
      batch.size += sign * (t.size ?? 0);
      batch.transferred += sign * Math.min(t.transferred, t.size ?? 0);
    }
    if (state === 'running') batch.bytesPerSec += sign * t.bytesPerSec;
    if (t.note) {
      let names = batch.notes.get(t.note);
      if (!names) batch.notes.set(t.note, (names = new Map()));
      if (sign > 0) names.set(t.id, t.name);
      else if (names.delete(t.id) && names.size === 0) batch.notes.delete(t.note);
    }
  }

  private tally(t: TransferInfo, sign: 1 | -1): void {
    const totals = this.totals;
    const state = t.state.state;
    if (counted(t)) {
      totals.counted += sign;
      totals.size += sign * (t.size ?? 0);
      totals.moved += sign * Math.min(t.transferred, t.size ?? 0);
    }
    if (state === 'failed') totals.failed += sign;
    if (state === 'running') totals.speed += sign * t.bytesPerSec;
    if (!isActive(t)) return;
    totals.active += sign;
    totals.left += sign * Math.max(0, (t.size ?? 0) - t.transferred);
    if (t.from.kind === 'sftp') this.sessions.set(t.from.id, (this.sessions.get(t.from.id) ?? 0) + sign);
    if (t.to.kind === 'sftp') this.sessions.set(t.to.id, (this.sessions.get(t.to.id) ?? 0) + sign);
    const cut = Math.max(t.toPath.lastIndexOf('/'), t.toPath.lastIndexOf('\\'));
    const name = t.toPath.slice(cut + 1);
    if (cut < 0 || name === '') return;
    const key = `${endpointKey(t.to)}\n${t.toPath.slice(0, cut + 1)}`;
    let names = this.writing.get(key);
    if (!names) this.writing.set(key, (names = new Map()));
    const count = (names.get(name) ?? 0) + sign;
    if (count > 0) names.set(name, count);
    else names.delete(name);
    if (names.size === 0) this.writing.delete(key);
    this.workingCache.delete(key);
  }
}

// The index of one list, made once per list: the store hands each list it
// makes over with its index brought up to date; any other list (set in
// one step, or after removals) is indexed afresh the first time it is read.
let current: TransferIndex | null = null;

export function indexOf(list: readonly TransferInfo[]): TransferIndex {
  if (current?.list !== list) current = new TransferIndex(list);
  return current;
}
