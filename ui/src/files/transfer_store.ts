// The window's copy of the engine's transfer queue: loaded when the main
// view starts and again whenever the drawer opens (the page is not told
// when it missed events, so opening the list is where it catches up), kept
// current by the transfer events, and changed otherwise only by the
// engine's replies. Also the SFTP sessions that transfers still use after
// their pane let them go.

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

function putAll(list: TransferInfo[], added: readonly TransferInfo[]): TransferInfo[] {
  const next = [...list];
  for (const t of added) {
    const at = next.findIndex((old) => old.id === t.id);
    if (at >= 0) next[at] = t;
    else next.push(t);
  }
  return next;
}

export function putTransfer(transfer: TransferInfo): void {
  transfersStore.setState((s) => ({ list: putAll(s.list, [transfer]) }));
}

export function removeTransfer(id: string): void {
  transfersStore.setState((s) => ({ list: s.list.filter((t) => t.id !== id) }));
}

export function transferState(id: string): string | undefined {
  return transfersStore.getState().list.find((t) => t.id === id)?.state.state;
}

export function findTransfer(id: string): TransferInfo | undefined {
  return transfersStore.getState().list.find((t) => t.id === id);
}

export async function loadTransfers(): Promise<void> {
  try {
    const list = await transfersApi.listTransfers();
    transfersStore.setState({ list });
  } catch {
    // The events fill the list in as transfers change.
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
