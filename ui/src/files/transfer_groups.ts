// The drawer's rows: the transfers of one enqueue (a folder's files, or
// several files at once) as one group row with its counts, which opens to
// its transfers; a lone transfer as its own row.

import { type BatchTally, isFinished, TransferIndex } from './transfer_index';
import type { TransferInfo, TransferStateName } from './transfer_types';

export interface DrawerGroup {
  batch: string;
  // The folder the transfers came from, by its name.
  name: string;
  fromLabel: string;
  toLabel: string;
  // How many transfers the group holds.
  total: number;
  counts: Record<TransferStateName, number>;
  size: number;
  transferred: number;
  bytesPerSec: number;
  // What the engine left out and why, each reason with its entries' names,
  // newest first.
  leftOut: Array<{ reason: string; names: string[] }>;
}

export type DrawerRow =
  | { kind: 'transfer'; transfer: TransferInfo; inGroup: boolean }
  | { kind: 'group'; group: DrawerGroup; open: boolean };

function folderName(folder: string): string {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return (cut < 0 ? trimmed : trimmed.slice(cut + 1)) || folder;
}

function makeGroup(index: TransferIndex, tally: BatchTally): DrawerGroup {
  const newestFirst = (ids: Iterable<string>) =>
    [...ids].sort((a, b) => (index.positions.get(b) ?? 0) - (index.positions.get(a) ?? 0));
  const reasons = [...tally.notes].map(([reason, names]) => {
    const ids = newestFirst(names.keys());
    return { reason, names: ids.map((id) => names.get(id) ?? id), newest: index.positions.get(ids[0] ?? '') ?? 0 };
  });
  reasons.sort((a, b) => b.newest - a.newest);
  return {
    batch: tally.batch, name: folderName(tally.folder), fromLabel: tally.first.fromLabel, toLabel: tally.first.toLabel,
    total: tally.members.size, counts: { ...tally.counts }, size: tally.size, transferred: tally.transferred,
    bytesPerSec: tally.bytesPerSec, leftOut: reasons.map(({ reason, names }) => ({ reason, names })),
  };
}

// A group's own transfers in the drawer's order: newest first, the
// unfinished ones before the finished.
function memberRows(tally: BatchTally): DrawerRow[] {
  const unfinished: DrawerRow[] = [];
  const finished: DrawerRow[] = [];
  for (const t of [...tally.members.values()].reverse()) {
    (isFinished(t) ? finished : unfinished).push({ kind: 'transfer', transfer: t, inGroup: true });
  }
  return [...unfinished, ...finished];
}

// Groups newest first (by each group's newest transfer), the ones with
// work left before the finished; a batch of one transfer is that
// transfer's row. Only open groups cost as much as their transfers.
export function rowsOf(index: TransferIndex, openGroups: ReadonlySet<string>): DrawerRow[] {
  const tallies = [...index.batches.values()].filter((b) => b.members.size > 0).sort((a, b) => b.newest - a.newest);
  const rows: DrawerRow[] = [];
  for (const tally of [...tallies.filter((b) => b.unfinished > 0), ...tallies.filter((b) => b.unfinished === 0)]) {
    if (tally.members.size === 1) {
      rows.push({ kind: 'transfer', transfer: tally.first, inGroup: false });
      continue;
    }
    const open = openGroups.has(tally.batch);
    rows.push({ kind: 'group', group: makeGroup(index, tally), open });
    if (open) rows.push(...memberRows(tally));
  }
  return rows;
}

export function drawerRows(list: readonly TransferInfo[], openGroups: ReadonlySet<string>): DrawerRow[] {
  return rowsOf(new TransferIndex(list), openGroups);
}

// The one state a group row shows: running while any runs, then queued,
// paused, failed, and done once nothing is left to do.
export function groupState(group: DrawerGroup): TransferStateName {
  const c = group.counts;
  if (c.running > 0) return 'running';
  if (c.queued > 0) return 'queued';
  if (c.paused > 0) return 'paused';
  if (c.failed > 0) return 'failed';
  if (c.done > 0) return 'done';
  return c.cancelled > 0 ? 'cancelled' : 'skipped';
}

export function groupCountsText(group: DrawerGroup): string {
  const c = group.counts;
  const { total } = group;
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
export function leftOutText(group: DrawerGroup): string {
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
export function leftOutWhy(group: DrawerGroup): string {
  return [...new Set(group.leftOut.map(({ reason }) => reason.slice(reason.lastIndexOf(': ') + 1).trim()))].join('; ');
}

// Which controls a group row offers: each acts on the whole batch.
// Clearing waits until nothing of the folder is left to do, so a copy
// under way keeps its row whole.
export function groupActions(group: DrawerGroup): { pause: boolean; resume: boolean; retry: boolean; cancel: boolean; clear: boolean } {
  const c = group.counts;
  const working = c.queued + c.running + c.paused > 0;
  return {
    pause: c.queued + c.running > 0,
    resume: c.paused > 0,
    retry: c.failed + c.cancelled > 0 && c.queued + c.running + c.paused === 0,
    cancel: c.queued + c.running + c.paused + c.failed > 0,
    clear: !working && c.done + c.skipped + c.cancelled > 0,
  };
}

// A group's speed: its running files' own, or the rate the page saw its
// bytes move at when that is higher (small files finish before they get
// a speed of their own).
export function groupSpeed(group: DrawerGroup, measured: number, stalled = false): number {
  const c = group.counts;
  return !stalled && c.queued + c.running + c.paused > 0 ? Math.max(group.bytesPerSec, measured) : 0;
}

// Seconds until the group's bytes are all moved at `speed`, or null
// without a speed.
export function groupSecondsLeft(group: DrawerGroup, speed: number): number | null {
  return speed > 0 ? Math.max(0, group.size - group.transferred) / speed : null;
}

// The drawer's rows are all this tall (its CSS holds them to it), so it
// can draw only the ones in view.
export const ROW_HEIGHT = 30;
