// The drawer's rows: the transfers of one enqueue (a folder's files, or
// several files at once) as one group row with its counts, which opens to
// its transfers; a lone transfer as its own row. And the slice of those
// rows the drawer draws: only the ones in view.

import { drawerOrder, isActive, isFinished } from './transfer_rules';
import type { TransferInfo, TransferStateName } from './transfer_types';

export interface TransferGroup {
  batch: string;
  // The folder the transfers came from, by its name.
  name: string;
  fromLabel: string;
  toLabel: string;
  transfers: TransferInfo[];
  counts: Record<TransferStateName, number>;
  size: number;
  transferred: number;
  bytesPerSec: number;
  // What the engine left out and why, each reason with its entries' names.
  leftOut: Array<{ reason: string; names: string[] }>;
}

export type DrawerRow =
  | { kind: 'transfer'; transfer: TransferInfo; inGroup: boolean }
  | { kind: 'group'; group: TransferGroup; open: boolean };

const NO_COUNTS: Record<TransferStateName, number> = {
  queued: 0, running: 0, paused: 0, done: 0, skipped: 0, cancelled: 0, failed: 0,
};

function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

// The deepest folder that holds every source: for a folder copy, the
// folder itself.
function commonFolder(first: TransferInfo, transfers: readonly TransferInfo[]): string {
  let common = parentOf(first.fromPath);
  for (const t of transfers) {
    while (common.length > 1 && !(t.fromPath.startsWith(common) && '/\\'.includes(t.fromPath[common.length] ?? ''))) {
      const up = parentOf(common);
      if (up === common) break;
      common = up;
    }
  }
  return common;
}

function folderName(folder: string): string {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return (cut < 0 ? trimmed : trimmed.slice(cut + 1)) || folder;
}

function makeGroup(batch: string, first: TransferInfo, transfers: TransferInfo[]): TransferGroup {
  const counts = { ...NO_COUNTS };
  let size = 0;
  let transferred = 0;
  let bytesPerSec = 0;
  const reasons = new Map<string, string[]>();
  for (const t of transfers) {
    counts[t.state.state] += 1;
    if (t.state.state !== 'skipped' && t.state.state !== 'cancelled') {
      size += t.size ?? 0;
      transferred += Math.min(t.transferred, t.size ?? 0);
    }
    if (t.state.state === 'running') bytesPerSec += t.bytesPerSec;
    if (t.note) reasons.set(t.note, [...(reasons.get(t.note) ?? []), t.name]);
  }
  const leftOut = [...reasons].map(([reason, names]) => ({ reason, names }));
  return {
    batch, name: folderName(commonFolder(first, transfers)), fromLabel: first.fromLabel, toLabel: first.toLabel, transfers,
    counts, size, transferred, bytesPerSec, leftOut,
  };
}

// Groups in the drawer's order (newest first, unfinished before finished,
// by each group's newest transfer); a group's own transfers in that order
// too. A batch of one transfer is that transfer's row.
export function drawerRows(list: readonly TransferInfo[], openGroups: ReadonlySet<string>): DrawerRow[] {
  const byBatch = new Map<string, TransferInfo[]>();
  for (const t of drawerOrder(list)) {
    const members = byBatch.get(t.batch);
    if (members) members.push(t);
    else byBatch.set(t.batch, [t]);
  }
  const rows: DrawerRow[] = [];
  const finished: DrawerRow[][] = [];
  for (const [batch, members] of byBatch) {
    const out: DrawerRow[] = [];
    const [first] = members;
    if (!first) continue;
    if (members.length === 1) {
      out.push({ kind: 'transfer', transfer: first, inGroup: false });
    } else {
      const open = openGroups.has(batch);
      out.push({ kind: 'group', group: makeGroup(batch, first, members), open });
      if (open) for (const t of members) out.push({ kind: 'transfer', transfer: t, inGroup: true });
    }
    if (members.every(isFinished)) finished.push(out);
    else rows.push(...out);
  }
  for (const out of finished) rows.push(...out);
  return rows;
}

// The one state a group row shows: running while any runs, then queued,
// paused, failed, and done once nothing is left to do.
export function groupState(group: TransferGroup): TransferStateName {
  const c = group.counts;
  if (c.running > 0) return 'running';
  if (c.queued > 0) return 'queued';
  if (c.paused > 0) return 'paused';
  if (c.failed > 0) return 'failed';
  if (c.done > 0) return 'done';
  return c.cancelled > 0 ? 'cancelled' : 'skipped';
}

export function groupCountsText(group: TransferGroup): string {
  const c = group.counts;
  const total = group.transfers.length;
  const parts = [`${c.done} of ${total} done`];
  if (c.running > 0) parts.push(`${c.running} running`);
  if (c.queued > 0) parts.push(`${c.queued} queued`);
  if (c.paused > 0) parts.push(`${c.paused} paused`);
  if (c.failed > 0) parts.push(`${c.failed} failed`);
  if (c.cancelled > 0) parts.push(`${c.cancelled} cancelled`);
  const leftOut = group.leftOut.reduce((n, r) => n + r.names.length, 0);
  if (c.skipped - leftOut > 0) parts.push(`${c.skipped - leftOut} skipped`);
  if (leftOut > 0) parts.push(`${leftOut} left out`);
  return parts.join(' · ');
}

const SHOWN_NAMES = 3;

// "Left out: to-file, to-dir (a link: links are not followed)", one
// sentence per reason, a few names each.
export function leftOutText(group: TransferGroup): string {
  return group.leftOut
    .map(({ reason, names }) => {
      const shown = names.slice(0, SHOWN_NAMES).join(', ');
      const more = names.length > SHOWN_NAMES ? ` and ${names.length - SHOWN_NAMES} more` : '';
      return `Left out ${shown}${more}: ${reason}.`;
    })
    .join(' ');
}

// Why, in short, for the row itself: each distinct reason once, without
// the kind of entry ("links are not followed").
export function leftOutWhy(group: TransferGroup): string {
  return [...new Set(group.leftOut.map(({ reason }) => reason.slice(reason.lastIndexOf(': ') + 1).trim()))].join('; ');
}

// Which controls a group row offers: each acts on the whole batch.
export function groupActions(group: TransferGroup): { pause: boolean; resume: boolean; retry: boolean; cancel: boolean } {
  const c = group.counts;
  return {
    pause: c.queued + c.running > 0,
    resume: c.paused > 0,
    retry: c.failed + c.cancelled > 0 && !group.transfers.some(isActive),
    cancel: c.queued + c.running + c.paused + c.failed > 0,
  };
}

export const ROW_HEIGHT = 30;
// Rows drawn beyond the visible ones on each side, so a quick scroll does
// not show blank space before the next draw.
const OVERSCAN = 10;

// The rows to draw for a scroll position and a visible height, with the
// room left above and below them.
export function visibleSlice(count: number, scrollTop: number, viewHeight: number): { first: number; last: number; above: number; below: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN);
  return { first, last, above: first * ROW_HEIGHT, below: Math.max(0, count - last) * ROW_HEIGHT };
}
