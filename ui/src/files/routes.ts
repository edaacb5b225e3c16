// SFTP sessions, transfers and remote edits. Session events reach the
// file panes' store, transfer events the transfer queue's store and the
// panes showing where a transfer writes.

import { type EventRoute, fields, idOf, route, type RouteContext, stateName, str } from '../events/router';
import { panesShowing, reloadPane } from './pane_registry';
import { dropSessionEdits, remoteEditSaved } from './remote_edit';
import { dropSftp, putSftp } from './sftp_store';
import { putTransfer, releaseLingeringSessions, removeTransfer, transferState } from './transfer_store';
import type { TransferInfo } from './transfer_types';
import type { SftpSessionInfo } from './types';

export interface FileEventTargets {
  sftpChanged?(sftp: unknown): void;
  sftpRemoved?(id: string): void;
  transferState?(id: string): string | undefined;
  putTransfer?(transfer: unknown): void;
  removeTransfer?(id: string): void;
  // Ids of the file panes that show `folder` on `endpoint`.
  panesShowing?(endpoint: unknown, folder: string): string[];
  reloadPane?(paneId: string): void;
  releaseTransferSftp?(): void;
  remoteEditSaved?(edit: unknown, error: unknown): void;
}

// Reloads wait this long so that several transfers into one folder cause
// one listing.
const PANE_RELOAD_MS = 300;

const ACTIVE_TRANSFER_STATES = new Set(['queued', 'running', 'paused']);

// The folder a transfer writes into. Windows paths cut at backslashes and
// keep a drive root whole; others cut at slashes and keep the root.
export function destinationFolder(path: string): string {
  if (/^[A-Za-z]:/.test(path) || path.includes('\\')) {
    const trimmed = path.replace(/\\+$/, '');
    const cut = trimmed.lastIndexOf('\\');
    const parent = cut < 0 ? trimmed : trimmed.slice(0, cut);
    return /^[A-Za-z]:$/.test(parent) ? `${parent}\\` : parent;
  }
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  if (cut <= 0) return '/';
  return trimmed.slice(0, cut);
}

const defaults: FileEventTargets = {
  sftpChanged: (sftp) => putSftp(sftp as SftpSessionInfo),
  sftpRemoved: (id) => {
    dropSftp(id);
    dropSessionEdits(id);
  },
  transferState,
  putTransfer: (transfer) => putTransfer(transfer as TransferInfo),
  removeTransfer,
  panesShowing,
  reloadPane,
  releaseTransferSftp: releaseLingeringSessions,
  remoteEditSaved,
};

export function fileRoutes(targets: FileEventTargets = defaults): Record<string, EventRoute> {
  function schedulePaneReloads(context: RouteContext, endpoint: unknown, toPath: string) {
    for (const pane of targets.panesShowing?.(endpoint, destinationFolder(toPath)) ?? []) {
      context.later(`pane:${pane}`, PANE_RELOAD_MS, () => targets.reloadPane?.(pane), true);
    }
  }

  function transferChanged(data: unknown, context: RouteContext) {
    const transfer = fields(fields(data).transfer);
    const before = targets.transferState?.(str(transfer.id));
    targets.putTransfer?.(transfer);
    const state = stateName(transfer.state);
    if (state === undefined) return;
    const final = !ACTIVE_TRANSFER_STATES.has(state);
    const toPath = str(transfer.toPath);
    if (final && state !== before) schedulePaneReloads(context, transfer.to, toPath);
    if (final) targets.releaseTransferSftp?.();
    // A partial file shows up as soon as the copy starts.
    if (state === 'running' && before !== 'running') schedulePaneReloads(context, transfer.to, toPath);
  }

  return {
    sftpChanged: route('always', (d) => targets.sftpChanged?.(fields(d).sftp)),
    sftpRemoved: route('always', (d) => targets.sftpRemoved?.(idOf(d))),
    transferChanged: route('always', transferChanged),
    transferRemoved: route('always', (d) => targets.removeTransfer?.(idOf(d))),
    remoteEditSaved: route('always', (d) => targets.remoteEditSaved?.(fields(d).edit, fields(d).error)),
  };
}
