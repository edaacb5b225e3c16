// The saved pairs, their live statuses, the global pause and what the
// folder sync tab shows. Kept light: the event routes load this module.

import { errorMessage, isApiError } from '../base/api/errors';
import { coreDataStore, reportLoadFailure } from '../base/core_data';
import { createStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { dismissToast, toast, toastStore } from '../base/ui/toasts';
import { tabsStore } from '../terminal';
import { syncApi } from './api';
import { plural, refusalField, retryDetail, startsOver, upperFirst, type EditorFault } from './sync_rules';
import type { SyncLogEntry, SyncPair, SyncPreview, SyncStatus } from './types';

export const SYNC_TAB_KIND = 'folder-sync';
export const SYNC_TAB_ID = 'folder-sync';

export interface SyncViewState {
  pairs: SyncPair[];
  statuses: Record<string, SyncStatus>;
  // The pair whose held plan is in the review dialog, and the pair whose
  // log is open; null when closed.
  previewPairId: string | null;
  reviewPlan: SyncPreview | null;
  logPairId: string | null;
  // Per pair, the offline or error detail a following scan keeps showing.
  retrying: Record<string, string>;
  // The pair in the editor: a copy being changed, or null.
  editing: SyncPair | null;
  // A refusal of the last save, at the field it names (null: above the form).
  editError: EditorFault | null;
  log: SyncLogEntry[];
  logError: string | null;
  busy: boolean;
}

const initial: SyncViewState = {
  pairs: [], statuses: {}, previewPairId: null, reviewPlan: null, logPairId: null, retrying: {}, editing: null, editError: null, log: [], logError: null, busy: false,
};

export const syncStore = createStore<SyncViewState>({ ...initial });

export function syncPaused(): boolean {
  return coreDataStore.getState().settings?.syncPaused === true;
}

export async function reloadSyncPairs(): Promise<void> {
  try {
    const pairs = [...(await syncApi.listSyncPairs())].sort((a, b) => a.name.localeCompare(b.name));
    const ids = new Set(pairs.map((p) => p.id));
    const { statuses, previewPairId, logPairId } = syncStore.getState();
    // Dialogs of a pair that is gone close by themselves.
    syncStore.setState({
      pairs,
      statuses: Object.fromEntries(Object.entries(statuses).filter(([id]) => ids.has(id))),
      ...(previewPairId && !ids.has(previewPairId) ? { previewPairId: null, reviewPlan: null } : {}),
      logPairId: logPairId && ids.has(logPairId) ? logPairId : null,
    });
  } catch (error) {
    reportLoadFailure('sync pairs', error);
  }
}

export async function reloadSyncStatuses(): Promise<void> {
  try {
    const list = await syncApi.listSyncStatus();
    syncStore.setState({ statuses: Object.fromEntries(list.map((s) => [s.pairId, s])) });
  } catch (error) {
    reportLoadFailure('sync statuses', error);
  }
}

export async function loadSync(): Promise<void> {
  await reloadSyncPairs();
  await reloadSyncStatuses();
}

// An approval under way: the engine answers it once the plan is applied,
// which for ten thousand changes takes half a minute, but it reports the
// apply's progress as it goes. The review closes as soon as the apply is
// under way, with the same word it would have had from the answer, and the
// pair's card shows the progress from there.
let approving: { pairId: string; done: string; closed: boolean } | null = null;

function applyStarted(s: SyncStatus): void {
  if (!approving || approving.closed || approving.pairId !== s.pairId || s.state.state !== 'applying') return;
  approving.closed = true;
  toast.info(approving.done);
  if (syncStore.getState().previewPairId === s.pairId) openReview(null);
}

// A notice that a pair's plan waits for review goes once the plan is no
// longer held (applied, dismissed, or set aside by a restart), in every
// window: left up, it would offer a review of nothing during the apply.
function dropReviewNotices(pairId: string): void {
  const name = syncStore.getState().pairs.find((p) => p.id === pairId)?.name;
  if (name === undefined) return;
  const prefix = `Folder sync, ${name}: `;
  for (const t of toastStore.getState().toasts) {
    if (t.message.startsWith(prefix) && t.actions?.some((a) => a.label === 'Review')) dismissToast(t.id);
  }
}

export function putSyncStatus(status: unknown): void {
  const s = status as SyncStatus | undefined;
  if (!s?.pairId) return;
  applyStarted(s);
  const { statuses, retrying } = syncStore.getState();
  if (statuses[s.pairId]?.pending && !s.pending) dropReviewNotices(s.pairId);
  const reason = retryDetail(statuses[s.pairId]?.state) ?? retrying[s.pairId];
  const { [s.pairId]: _dropped, ...others } = retrying;
  syncStore.setState({
    statuses: { ...statuses, [s.pairId]: s },
    retrying: s.state.state === 'scanning' && reason ? { ...others, [s.pairId]: reason } : others,
  });
}

export function resetSyncOnLock(): void {
  syncStore.setState({ ...initial });
}

export function openSyncTab(pairId?: string): void {
  // A tab that is open already comes to the front.
  tabsStore.addTab({ sessionId: SYNC_TAB_ID, kind: SYNC_TAB_KIND, title: 'Folder sync' });
  if (pairId) reviewPair(pairId);
}

// The review of the pair's held plan when it has one, else its log.
export function reviewPair(pairId: string): void {
  const { statuses, pairs } = syncStore.getState();
  if (statuses[pairId]?.pending) openReview(pairId);
  else if (pairs.some((p) => p.id === pairId)) void openLog(pairId);
}

// The dialog keeps the plan it opened with, so a list being read never
// changes under the reader.
export function openReview(pairId: string | null): void {
  const plan = pairId ? syncStore.getState().statuses[pairId]?.pending ?? null : null;
  syncStore.setState({ previewPairId: plan ? pairId : null, reviewPlan: plan });
}

export const LOG_LIMIT = 500;

export async function openLog(pairId: string | null): Promise<void> {
  syncStore.setState({ logPairId: pairId, log: [], logError: null });
  if (pairId) await reloadLog();
}

export async function reloadLog(): Promise<void> {
  const pairId = syncStore.getState().logPairId;
  if (!pairId) return;
  try {
    const log = await syncApi.syncLog(pairId, LOG_LIMIT);
    if (syncStore.getState().logPairId === pairId) syncStore.setState({ log, logError: null });
  } catch (error) {
    if (syncStore.getState().logPairId === pairId) syncStore.setState({ logError: `Could not load the log: ${errorMessage(error)}` });
  }
}

export function editPair(pair: SyncPair | null): void {
  syncStore.setState({ editing: pair ? { ...pair, ignore: [...pair.ignore] } : null, editError: null });
}

export function refuseEditing(fault: EditorFault): void {
  syncStore.setState({ editError: fault });
}

export function changeEditing(change: Partial<SyncPair>): void {
  const editing = syncStore.getState().editing;
  if (editing) syncStore.setState({ editing: { ...editing, ...change } });
}

// Sends the pair the editor built. An engine refusal stays beside the field
// it names; the pair then replaces its old copy, or joins the list.
export async function saveEditing(pair: SyncPair): Promise<boolean> {
  const stored = syncStore.getState().pairs.find((p) => p.id === pair.id);
  try {
    const saved = await syncApi.saveSyncPair(pair);
    const pairs = [...syncStore.getState().pairs.filter((p) => p.id !== saved.id), saved].sort((a, b) => a.name.localeCompare(b.name));
    syncStore.setState({ pairs, editing: null, editError: null });
    if (!stored) toast.success(`Created "${saved.name}". Its first run is a preview: nothing changes until you apply it.`);
    else if (startsOver(stored, pair)) toast.success(`Saved "${saved.name}". It starts over with a first-run preview.`);
    else toast.success(`Saved "${saved.name}".`);
    return true;
  } catch (error) {
    syncStore.setState({
      editError: isApiError(error)
        ? { field: refusalField(error.message, pair.localPath), text: upperFirst(error.message) }
        : { field: null, text: `Could not save the sync pair: ${errorMessage(error)}` },
    });
    return false;
  }
}

async function act(work: () => Promise<void>, failure: string): Promise<void> {
  syncStore.setState({ busy: true });
  try {
    await work();
  } catch (error) {
    toast.error(`${failure}: ${errorMessage(error)}`);
  } finally {
    syncStore.setState({ busy: false });
  }
}

const resumeAction = { label: 'Resume syncing', run: () => void setPaused(false) };

export async function deletePair(pair: SyncPair): Promise<void> {
  const held = Boolean(syncStore.getState().statuses[pair.id]?.pending);
  const sure = await confirmDialog({
    title: 'Delete sync pair?',
    message: `Stop syncing "${pair.name}" and delete the pair?`,
    detail:
      'No files are touched: both folders, and the .qor-trash folder in the destination, stay exactly as they are. ' +
      `The pair's activity log is deleted${held ? ', and the changes waiting for review are discarded' : ''}.`,
    confirm: 'Delete pair',
    danger: true,
  });
  if (!sure) return;
  await act(async () => {
    await syncApi.deleteSyncPair(pair.id);
    await reloadSyncPairs();
    toast.success(`Deleted the sync pair "${pair.name}". No files were changed.`);
  }, `Could not delete ${pair.name}`);
}

export async function syncNow(pair: SyncPair): Promise<void> {
  if (syncPaused()) {
    toast.warning(`All syncing is paused, so ${pair.name} was not synced. Resume syncing to scan it now.`, resumeAction);
    return;
  }
  await act(() => syncApi.syncNow(pair.id), `Could not start ${pair.name}`);
}

export async function setPairEnabled(pair: SyncPair, enabled: boolean): Promise<void> {
  await act(async () => {
    await syncApi.saveSyncPair({ ...pair, enabled });
    await reloadSyncPairs();
  }, `Could not ${enabled ? 'enable' : 'disable'} ${pair.name}`);
}

export function destinationName(pair: SyncPair): string {
  if (pair.direction === 'remoteToLocal') return 'this computer';
  return coreDataStore.getState().tree.hosts.find((h) => h.id === pair.hostId)?.name ?? 'deleted host';
}

// Applies a held plan. Answers the error to show in the review dialog, or
// null when there is none (applied, held back on purpose, or cancelled).
export async function approvePlan(pair: SyncPair, preview: SyncPreview): Promise<string | null> {
  const n = preview.actions.length;
  if (syncPaused()) {
    toast.warning(
      `All syncing is paused, so nothing was applied to ${pair.name}. The changes stay waiting; resume syncing, then apply them.`,
      resumeAction,
    );
    return null;
  }
  const deletes = preview.actions.filter((a) => a.kind === 'delete').length;
  const updates = preview.actions.filter((a) => a.kind === 'update').length;
  if (pair.deletions === 'delete' && deletes + updates > 0) {
    const parts = [deletes > 0 ? `deletes ${plural(deletes, 'file', 'files')}` : '', updates > 0 ? `overwrites ${plural(updates, 'file', 'files')}` : ''];
    const sure = await confirmDialog({
      title: 'Delete permanently?',
      message: `This pair deletes permanently. Applying ${parts.filter(Boolean).join(' and ')} on ${destinationName(pair)} without keeping a copy.`,
      detail: "This cannot be undone. To keep copies instead, cancel and set the pair's deletions to the trash folder.",
      confirm: 'Apply and delete permanently',
      danger: true,
    });
    if (!sure) return null;
  }
  const done = `Applying ${plural(n, 'change', 'changes')} to ${pair.name}…`;
  const mine = { pairId: pair.id, done, closed: false };
  approving = mine;
  try {
    return await settlePlan(() => syncApi.syncApprove(pair.id, preview.id), done, () => mine.closed);
  } catch (error) {
    // The review closed when the apply began: what came of it is told here.
    toast.error(`Could not apply the changes to ${pair.name}: ${errorMessage(error)}`);
    return null;
  } finally {
    if (approving === mine) approving = null;
  }
}

export async function dismissPlan(pair: SyncPair, preview: SyncPreview): Promise<string | null> {
  return settlePlan(
    () => syncApi.syncDismiss(pair.id, preview.id),
    `Dismissed the changes for ${pair.name}. They are offered again when something else changes in the source.`,
  );
}

// Applying and dismissing end a review alike: the review closes with a toast
// once the engine took the answer, and a refusal stays in the dialog. When
// the review closed already (`closedEarly`), a refusal is thrown instead.
async function settlePlan(answer: () => Promise<unknown>, done: string, closedEarly = () => false): Promise<string | null> {
  syncStore.setState({ busy: true });
  try {
    await answer();
    if (closedEarly()) return null;
    toast.info(done);
    openReview(null);
    return null;
  } catch (error) {
    if (closedEarly()) throw error;
    return upperFirst(errorMessage(error));
  } finally {
    syncStore.setState({ busy: false });
  }
}

// The switch turns at once; a refusal turns it back.
export async function setPaused(paused: boolean): Promise<void> {
  const flip = (value: unknown) => {
    const settings = coreDataStore.getState().settings;
    if (settings) coreDataStore.setState({ settings: { ...settings, syncPaused: value } });
  };
  const before = coreDataStore.getState().settings?.syncPaused;
  flip(paused);
  try {
    await syncApi.setSyncPaused(paused);
  } catch (error) {
    flip(before);
    toast.error(`Could not ${paused ? 'pause' : 'resume'} syncing: ${errorMessage(error)}`);
  }
}

// The pairs whose plans wait for review, in pair order.
export function heldPairIds(state: Pick<SyncViewState, 'pairs' | 'statuses'>): string[] {
  return state.pairs.filter((p) => state.statuses[p.id]?.pending).map((p) => p.id);
}
