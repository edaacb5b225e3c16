// The host updates as the views hold them: one row per host, the checks in
// progress, the tab's filter, the open run and settings dialogs, and the
// saved views of the tab (kept in local storage, so they outlive a lock).
// A counter drops list replies that a newer request or a lock replaced.

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import type { NodeRef } from '../base/api/types';
import { readLocal, writeLocal } from '../base/local';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { tabsStore } from '../terminal';
import { updatesApi } from './api';
import { checkResultMessage } from './update_rules';
import type { HostUpdatesRow, UpdateRunRequest, UpdateView } from './types';

export const UPDATES_TAB_KIND = 'updates';
export const UPDATES_TAB_ID = 'host-updates';
export const ALL_HOSTS = 'all';
const VIEWS_KEY = 'qor.updateViews';

export interface UpdatesState {
  infos: Record<string, HostUpdatesRow>;
  loaded: boolean;
  loading: boolean;
  error: string | null;
  // Host ids being checked; "*" while every host is.
  checking: string[];
  attentionOnly: boolean;
  query: string;
  dialog: UpdateRunRequest | null;
  settingsFor: NodeRef | null;
  views: UpdateView[];
  current: string;
  // The view being edited; a new one has an id no saved view has.
  editing: UpdateView | null;
}

// Entries without a text id or either list are dropped.
function acceptViews(value: unknown): UpdateView[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.flatMap((v) => {
    const e = v as Partial<UpdateView> | null;
    if (!e || typeof e.id !== 'string' || !Array.isArray(e.hostIds) || !Array.isArray(e.groupIds)) return [];
    return [{ id: e.id, name: typeof e.name === 'string' ? e.name : '', hostIds: e.hostIds.filter((x) => typeof x === 'string'), groupIds: e.groupIds.filter((x) => typeof x === 'string') }];
  });
}

export const readViews = () => readLocal<UpdateView[]>(VIEWS_KEY, [], acceptViews);

const cleared = () => ({ infos: {}, loaded: false, loading: false, error: null, checking: [], dialog: null, settingsFor: null });

export const updatesStore = createStore<UpdatesState>({
  ...cleared(),
  attentionOnly: false,
  query: '',
  views: readViews(),
  current: ALL_HOSTS,
  editing: null,
});

let listSeq = 0;

export function resetUpdatesOnLock(): void {
  listSeq += 1;
  updatesStore.setState({ ...cleared(), editing: null });
}

const tabOpen = () => tabsStore.getState().tabs.some((t) => t.sessionId === UPDATES_TAB_ID);

function putRows(rows: readonly HostUpdatesRow[]): void {
  updatesStore.setState((s) => {
    const infos = { ...s.infos };
    for (const r of rows) infos[r.hostId] = r;
    return { infos };
  });
}

export async function loadUpdates(): Promise<void> {
  const seq = ++listSeq;
  updatesStore.setState({ loading: true, error: null });
  try {
    const rows = await updatesApi.listHostUpdates();
    if (seq !== listSeq) return;
    updatesStore.setState({ infos: Object.fromEntries(rows.map((r) => [r.hostId, r])), loaded: true, loading: false });
  } catch (e) {
    if (seq !== listSeq) return;
    updatesStore.setState({ loading: false, error: `Could not load host updates: ${errorMessage(e)}` });
  }
}

export function loadUpdatesOnce(): void {
  const s = updatesStore.getState();
  if (!s.loaded && !s.loading) void loadUpdates();
}

// Checks the hosts (none: every host) and tells what came of it.
export async function checkHosts(hostIds: string[]): Promise<HostUpdatesRow[] | null> {
  const marks = hostIds.length === 0 ? ['*'] : hostIds;
  updatesStore.setState((s) => ({ checking: [...s.checking, ...marks] }));
  try {
    const rows = await updatesApi.checkUpdates(hostIds, env().windowLabel);
    putRows(rows);
    updatesStore.setState({ loaded: true });
    const [kind, message] = checkResultMessage(rows);
    toast[kind](message);
    return rows;
  } catch (e) {
    toast.error(`Could not check for updates: ${errorMessage(e)}`);
    return null;
  } finally {
    // Only this check's own marks leave: another check may still run.
    updatesStore.setState((s) => {
      const checking = [...s.checking];
      for (const m of marks) {
        const at = checking.indexOf(m);
        if (at >= 0) checking.splice(at, 1);
      }
      return { checking };
    });
  }
}

export function isChecking(checking: readonly string[], hostId: string): boolean {
  return checking.includes('*') || checking.includes(hostId);
}

export function openUpdatesTab(viewId?: string): void {
  tabsStore.addTab({ sessionId: UPDATES_TAB_ID, kind: UPDATES_TAB_KIND, title: 'Updates' } as never);
  if (viewId !== undefined) updatesStore.setState({ current: viewId });
  loadUpdatesOnce();
}

export function openUpdateRunDialog(request: UpdateRunRequest): void {
  if (request.hostIds.length === 0 && request.groupId === null) {
    toast.info('Choose a host first.');
    return;
  }
  updatesStore.setState({ dialog: request });
}

export const closeUpdateRunDialog = () => updatesStore.setState({ dialog: null });
export const openUpdateSettings = (node: NodeRef | null) => updatesStore.setState({ settingsFor: node });

// --- Event targets -------------------------------------------------------

export function hostUpdatesChanged(info: HostUpdatesRow): void {
  if (updatesStore.getState().loaded || tabOpen()) putRows([info]);
}

// Also when the accounts change: a row names the host's admin account.
export function updateSettingsChanged(): void {
  if (updatesStore.getState().loaded || tabOpen()) void loadUpdates();
}

// A host the list has no row for yet (one just added) is fetched with a
// new list; a deleted host's row is only left out by the views.
export function followNewHosts(hostIds: readonly string[]): void {
  const s = updatesStore.getState();
  if (s.loaded && !s.loading && hostIds.some((id) => !(id in s.infos))) void loadUpdates();
}

// --- Views -----------------------------------------------------------------

function storeViews(views: UpdateView[]): void {
  writeLocal(VIEWS_KEY, views);
  updatesStore.setState({ views });
}

export function saveView(view: UpdateView): void {
  const { views } = updatesStore.getState();
  storeViews(views.some((v) => v.id === view.id) ? views.map((v) => (v.id === view.id ? view : v)) : [...views, view]);
  updatesStore.setState({ editing: null });
  openUpdatesTab(view.id);
}

export function deleteView(id: string): void {
  storeViews(updatesStore.getState().views.filter((v) => v.id !== id));
  if (updatesStore.getState().current === id) updatesStore.setState({ current: ALL_HOSTS });
}

export const editView = (view: UpdateView | null) => updatesStore.setState({ editing: view });
export const newView = () => editView({ id: crypto.randomUUID(), name: '', hostIds: [], groupIds: [] });
