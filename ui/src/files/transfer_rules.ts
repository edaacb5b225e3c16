// What the transfer drawer and its status-bar button show, worked out from
// the list alone: state labels, the summary figures, the drawer's order,
// per-transfer progress and the duration and speed texts.

import { formatBytes } from '../base/bytes';
import { indexOf, isActive, isFinished, NO_WORKING_FILES, type TransferIndex, type WorkingFiles } from './transfer_index';
import type { TransferInfo } from './transfer_types';
import type { FsEndpoint } from './types';

export { isActive, isFinished };

export function stateLabel(t: TransferInfo): string {
  const resume = t.resumable ? ' (will resume)' : '';
  switch (t.state.state) {
    case 'queued':
      return `Queued${resume}`;
    case 'running':
      return t.transferred === 0 && t.bytesPerSec === 0 ? 'Starting' : 'Running';
    case 'paused':
      return `Paused${resume}`;
    case 'done':
      return 'Done';
    case 'skipped':
      return 'Skipped';
    case 'cancelled':
      return 'Cancelled';
    case 'failed':
      return `Failed${resume}`;
  }
}

export interface TransferSummary {
  active: number;
  // Transfers whose bytes count: neither skipped nor cancelled.
  counted: number;
  total: number;
  failed: number;
  percent: number;
  // Bytes per second over the running transfers.
  speed: number;
  // Seconds, or null without an estimate.
  secondsLeft: number | null;
}

const remaining = (t: TransferInfo) => Math.max(0, (t.size ?? 0) - t.transferred);

// The figures of an indexed list: kept as running totals, so reading them
// costs little however long the queue. While anything is active they
// cover the work under way (the batches with something left to do), so a
// finished folder copy still listed does not hold up the total and the
// percentage of the one running beside it; once nothing is active, the
// whole list. `measuredSpeed` is the rate the page saw bytes move at,
// which stands in when the transfers' own speeds say less.
// `staleSpeed`: what the running transfers of stalled batches last
// reported, left out of their own speeds' sum.
export function summaryOf(index: TransferIndex, measuredSpeed = 0, staleSpeed = 0): TransferSummary {
  const { active, failed, left } = index.totals;
  const work = active > 0 ? index.working() : { total: index.list.length, ...index.totals };
  const { total, counted, size, moved } = work;
  // Nothing counted (say the only transfer was cancelled) is no progress,
  // not all of it.
  const percent = counted === 0 ? 0 : size === 0 ? 100 : Math.min(100, (moved / size) * 100);
  const speed = active > 0 ? Math.max(index.totals.speed - staleSpeed, measuredSpeed) : 0;
  return { active, counted, total, failed, percent, speed, secondsLeft: speed > 0 ? left / speed : null };
}

export const summarize = (list: readonly TransferInfo[]): TransferSummary => summaryOf(indexOf(list));

// Newest first, then the unfinished ones before the finished, each group
// keeping that order.
export function drawerOrder(list: readonly TransferInfo[]): TransferInfo[] {
  const newest = [...list].reverse();
  return [...newest.filter((t) => !isFinished(t)), ...newest.filter(isFinished)];
}

export function transferPercent(t: TransferInfo): number {
  if (t.size) return Math.min(100, (t.transferred / t.size) * 100);
  return t.state.state === 'done' ? 100 : 0;
}

export function transferSecondsLeft(t: TransferInfo): number | null {
  if (t.state.state !== 'running' || t.bytesPerSec <= 0 || t.size === null) return null;
  return remaining(t) / t.bytesPerSec;
}

export function formatDuration(seconds: number): string {
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole}s`;
  if (whole < 3600) return `${Math.floor(whole / 60)}m ${whole % 60}s`;
  return `${Math.floor(whole / 3600)}h ${Math.floor((whole % 3600) / 60)}m`;
}

export const formatSpeed = (bytesPerSec: number): string => `${formatBytes(bytesPerSec)}/s`;

export const formatPercent = (percent: number): string => `${Math.floor(percent)}%`;

export function headText(s: TransferSummary): string {
  return `${s.active} active · ${s.total} total${s.failed > 0 ? ` · ${s.failed} failed` : ''}`;
}

export function buttonTooltip(s: TransferSummary): string {
  let text = `Transfers: ${s.active} active of ${s.total}`;
  if (s.counted > 0) text += `, ${formatPercent(s.percent)}`;
  if (s.failed > 0) text += `, ${s.failed} failed`;
  return text;
}

export function transferredText(t: TransferInfo): string {
  return `${formatBytes(t.transferred)} / ${t.size === null ? '?' : formatBytes(t.size)}`;
}

// Which per-transfer buttons a row offers.
export function rowActions(t: TransferInfo): { pause: boolean; resume: boolean; retry: boolean; cancel: boolean } {
  const s = t.state.state;
  return {
    pause: s === 'queued' || s === 'running',
    resume: s === 'paused',
    retry: s === 'failed' || s === 'cancelled',
    cancel: s === 'queued' || s === 'running' || s === 'paused' || s === 'failed',
  };
}

// The drawer's height: what local storage holds (220 by default), never
// below 120 pixels nor above 70% of the window.
export const DEFAULT_DRAWER_HEIGHT = 220;
export function clampDrawerHeight(height: number, windowHeight: number): number {
  return Math.round(Math.max(120, Math.min(height, windowHeight * 0.7)));
}

// The working files ("<name>.qorpart", or "<name>.<n>.qorpart" when that
// was taken) of the unfinished transfers writing into `folder` on
// `endpoint`: a pane leaves them out, since the file shows under its own
// name once it is whole. A ".qorpart" no transfer is writing stays.
export function workingFileNames(list: readonly TransferInfo[], endpoint: FsEndpoint | null, folder: string | null): WorkingFiles {
  if (endpoint === null || folder === null) return NO_WORKING_FILES;
  return indexOf(list).workingFiles(endpoint, folder);
}
