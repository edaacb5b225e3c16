// SFTP sessions, transfers and remote edits. Session events reach the
// file panes' store, transfer events the transfer queue's store and the
// panes showing where a transfer writes. When the shell says this window
// missed events, the transfer list is read again.

import { type EventRoute, fields, idOf, route, type RouteContext, stateName, str } from '../events/router';
import { panesShowing, reloadPane } from './pane_registry';
import { dropSessionEdits, remoteEditSaved } from './remote_edit';
import { dropSftp, putSftp } from './sftp_store';
import { applyTransferChanges, loadTransfers, releaseLingeringSessions, transferState } from './transfer_store';
import type { TransferInfo } from './transfer_types';
import type { SftpSessionInfo } from './types';

export interface FileEventTargets {
  sftpChanged?(sftp: unknown): void;
  sftpRemoved?(id: string): void;
  transferState?(id: string): string | undefined;
  applyTransfers?(changed: unknown[], removed: string[]): void;
  reloadTransfers?(): void;
  // Ids of the file panes that show `folder` on `endpoint`.
  panesShowing?(endpoint: unknown, folder: string): string[];
  reloadPane?(paneId: string): void;
  releaseTransferSftp?(): void;
  remoteEditSaved?(edit: unknown, error: unknown): void;
}

// Reloads wait this long so that several transfers into one folder cause
// one listing.
const PANE_RELOAD_MS = 300;
// The files of a folder copy land every few milliseconds for as long as it
// runs: a pane showing where they go is listed again at most this often
// meanwhile (waiting for a pause in the events would wait for the end).
const COPY_RELOAD_MS = 1000;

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
  applyTransfers: (changed, removed) => applyTransferChanges(changed as TransferInfo[], removed),
  reloadTransfers: () => void loadTransfers(),
  panesShowing,
  reloadPane,
  releaseTransferSftp: releaseLingeringSessions,
  remoteEditSaved,
};

// A folder and every folder above it: a copied folder's files land below
// the folder a pane shows.
function withParents(folder: string): string[] {
  const out = [folder];
  for (let at = folder; ; ) {
    const up = destinationFolder(at);
    if (up === at) return out;
    out.push(up);
    at = up;
  }
}

export function fileRoutes(targets: FileEventTargets = defaults): Record<string, EventRoute> {
  function schedulePaneReloads(context: RouteContext, endpoint: unknown, folders: readonly string[], whileCopying = false) {
    for (const folder of folders) {
      for (const pane of targets.panesShowing?.(endpoint, folder) ?? []) {
        const reload = () => targets.reloadPane?.(pane);
        if (whileCopying) context.later(`pane:${pane}`, COPY_RELOAD_MS, reload, false);
        else context.later(`pane:${pane}`, PANE_RELOAD_MS, reload, true);
      }
    }
  }

  // The number of the last change batch heard of: each one's is one more
  // than the last, so a gap means some were lost on the way, and the list
  // is read again instead of going on with gaps.
  let lastSeq: number | undefined;
  function checkSeq(seq: unknown) {
    if (typeof seq !== 'number') return;
    if (lastSeq !== undefined && seq !== lastSeq + 1) targets.reloadTransfers?.();
    lastSeq = seq;
  }

  // One batch of the queue's changes: applied at once, then the panes where
  // transfers started or ended reload, each folder looked up once. While a
  // folder copy runs, the folder it goes into, the copied folder and the
  // folders its files land in reload now and then; the folders above
  // reload once the copy ends.
  function transfersChanged(data: unknown, context: RouteContext) {
    const batch = fields(data);
    const changed = Array.isArray(batch.transfers) ? batch.transfers.map(fields) : [];
    const removed = Array.isArray(batch.removed) ? batch.removed.map(str) : [];
    const before = changed.map((t) => targets.transferState?.(str(t.id)));
    targets.applyTransfers?.(changed, removed);
    checkSeq(batch.seq);
    const reloads = new Map<string, { endpoint: unknown; folder: string; final: boolean; inCopy: boolean }>();
    let anyFinal = false;
    changed.forEach((transfer, i) => {
      const state = stateName(transfer.state);
      if (state === undefined) return;
      const final = !ACTIVE_TRANSFER_STATES.has(state);
      anyFinal ||= final;
      // A partial file shows up as soon as the copy starts.
      const started = state === 'running' && before[i] !== 'running';
      if (!(final && state !== before[i]) && !started) return;
      const folder = destinationFolder(str(transfer.toPath));
      const key = `${JSON.stringify(transfer.to)}\n${folder}`;
      const seen = reloads.get(key);
      const inCopy = typeof transfer.group === 'string';
      const upward = final && !inCopy;
      reloads.set(key, { endpoint: transfer.to, folder, final: upward || (seen?.final ?? false), inCopy: inCopy && (seen?.inCopy ?? true) });
    });
    for (const { endpoint, folder, final, inCopy } of reloads.values()) {
      schedulePaneReloads(context, endpoint, final ? withParents(folder) : [folder], inCopy);
    }
    const ended = new Set(Array.isArray(batch.endedGroups) ? batch.endedGroups.map(str) : []);
    for (const group of Array.isArray(batch.groups) ? batch.groups.map(fields) : []) {
      if (typeof group.toDir !== 'string') continue;
      if (ended.has(str(group.id))) schedulePaneReloads(context, group.to, [...withParents(str(group.toDir)), str(group.toPath)]);
      else schedulePaneReloads(context, group.to, [str(group.toDir), str(group.toPath)], true);
    }
    if (anyFinal) targets.releaseTransferSftp?.();
  }

  return {
    sftpChanged: route('always', (d) => targets.sftpChanged?.(fields(d).sftp)),
    sftpRemoved: route('always', (d) => targets.sftpRemoved?.(idOf(d))),
    transfersChanged: route('always', transfersChanged),
    eventsMissed: route('always', () => targets.reloadTransfers?.()),
    remoteEditSaved: route('always', (d) => targets.remoteEditSaved?.(fields(d).edit, fields(d).error)),
  };
}
