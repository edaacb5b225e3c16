// What the transfer drawer and its status-bar button show, worked out from
// the list alone: state labels, the summary figures, the drawer's order,
// per-transfer progress and the duration and speed texts.

import { formatBytes } from '../base/bytes';
import type { TransferInfo, TransferStateName } from './transfer_types';
import type { FsEndpoint } from './types';

const ACTIVE: ReadonlySet<TransferStateName> = new Set(['queued', 'running', 'paused']);
const FINISHED: ReadonlySet<TransferStateName> = new Set(['done', 'skipped', 'cancelled']);

export const isActive = (t: TransferInfo): boolean => ACTIVE.has(t.state.state);
// Finished for clearing: a failed transfer stays until it is retried or cancelled.
export const isFinished = (t: TransferInfo): boolean => FINISHED.has(t.state.state);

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

export function summarize(list: readonly TransferInfo[]): TransferSummary {
  const counted = list.filter((t) => t.state.state !== 'skipped' && t.state.state !== 'cancelled');
  const sizes = counted.reduce((sum, t) => sum + (t.size ?? 0), 0);
  const moved = counted.reduce((sum, t) => sum + Math.min(t.transferred, t.size ?? 0), 0);
  // Nothing counted (say the only transfer was cancelled) is no progress,
  // not all of it.
  const percent = counted.length === 0 ? 0 : sizes === 0 ? 100 : Math.min(100, (moved / sizes) * 100);
  const active = list.filter(isActive);
  const speed = list.filter((t) => t.state.state === 'running').reduce((sum, t) => sum + t.bytesPerSec, 0);
  const left = active.reduce((sum, t) => sum + remaining(t), 0);
  return {
    active: active.length,
    counted: counted.length,
    total: list.length,
    failed: list.filter((t) => t.state.state === 'failed').length,
    percent,
    speed,
    secondsLeft: speed > 0 ? left / speed : null,
  };
}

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

const sameEndpoint = (a: FsEndpoint, b: FsEndpoint) =>
  a.kind === b.kind && (a.kind !== 'sftp' || (b.kind === 'sftp' && a.id === b.id));

// The working files ("<name>.qorpart", or "<name>.<n>.qorpart" when that
// was taken) of the unfinished transfers writing into `folder` on
// `endpoint`: a pane leaves them out, since the file shows under its own
// name once it is whole. A ".qorpart" no transfer is writing stays.
export function workingFileNames(list: readonly TransferInfo[], endpoint: FsEndpoint | null, folder: string | null): ReadonlySet<string> {
  const names = new Set<string>();
  if (endpoint === null || folder === null) return names;
  const prefix = /[\\/]$/.test(folder) ? folder : `${folder}${folder.includes('\\') ? '\\' : '/'}`;
  for (const t of list) {
    if (!isActive(t) || !sameEndpoint(t.to, endpoint) || !t.toPath.startsWith(prefix)) continue;
    const name = t.toPath.slice(prefix.length);
    if (name === '' || /[\\/]/.test(name)) continue;
    names.add(`${name}.qorpart`);
    for (let n = 1; n <= 3; n += 1) names.add(`${name}.${n}.qorpart`);
  }
  return names;
}
