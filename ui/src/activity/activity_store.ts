// The activity list as the tab holds it: the filters, the loaded entries
// and the cursor to older ones. A sequence counter drops the replies of a
// load that a newer load, a filter change or the lock has replaced.

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { coreDataStore } from '../base/core_data';
import { createStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { tabsStore } from '../terminal';
import { activityApi } from './api';
import { CSV_HEADER, csvFileName, csvText, entriesWord, type ActivityFilters, matchesFilters, queryFor } from './activity_rules';
import type { ActivityEntry } from './types';

export const ACTIVITY_TAB_KIND = 'activity';
export const ACTIVITY_TAB_ID = 'activity-log';
const PAGE = 100;
export const EXPORT_PAGE = 1000;
export const EXPORT_MAX = 100_000;

export interface ActivityState extends ActivityFilters {
  entries: ActivityEntry[];
  nextBefore: number | null;
  loading: boolean;
  loadingOlder: boolean;
  loaded: boolean;
  error: string | null;
  exporting: boolean;
}

export const activityStore = createStore<ActivityState>({
  hostId: null,
  filter: 'all',
  range: 'all',
  entries: [],
  nextBefore: null,
  loading: false,
  loadingOlder: false,
  loaded: false,
  error: null,
  exporting: false,
});

let seq = 0;

const filtersOf = (s: ActivityState): ActivityFilters => ({ hostId: s.hostId, filter: s.filter, range: s.range });

export function currentHostNames(): Map<string, string> {
  return new Map(coreDataStore.getState().tree.hosts.map((h) => [h.id, h.name]));
}

// The first page for the current filters, in place of what is listed.
export async function loadActivity(): Promise<void> {
  const mine = ++seq;
  activityStore.setState({ loading: true, loadingOlder: false, error: null });
  try {
    const page = await activityApi.listActivity(queryFor(filtersOf(activityStore.getState()), Date.now(), null, PAGE));
    if (mine !== seq) return;
    activityStore.setState({ entries: page.entries, nextBefore: page.nextBeforeId, loaded: true, loading: false });
  } catch (e) {
    if (mine !== seq) return;
    activityStore.setState({ entries: [], nextBefore: null, loaded: true, loading: false, error: `Could not load the activity log: ${errorMessage(e)}` });
  }
}

export async function loadOlderActivity(): Promise<void> {
  const s = activityStore.getState();
  if (s.loading || s.loadingOlder || s.nextBefore === null) return;
  const mine = seq;
  activityStore.setState({ loadingOlder: true });
  try {
    const page = await activityApi.listActivity(queryFor(filtersOf(s), Date.now(), s.nextBefore, PAGE));
    if (mine !== seq) return;
    activityStore.setState((st) => {
      const known = new Set(st.entries.map((e) => e.id));
      return { entries: [...st.entries, ...page.entries.filter((e) => !known.has(e.id))], nextBefore: page.nextBeforeId, loadingOlder: false };
    });
  } catch (e) {
    if (mine !== seq) return;
    activityStore.setState({ loadingOlder: false });
    toast.error(`Could not load more activity: ${errorMessage(e)}`);
  }
}

export function setActivityFilters(change: Partial<ActivityFilters>): void {
  activityStore.setState(change);
  void loadActivity();
}

// Opens (or shows) the tab, for one host or for all. Asked for one host,
// the user wants everything on it, not what a type chosen earlier leaves.
export function openActivityTab(hostId: string | null = null): void {
  tabsStore.addTab({ sessionId: ACTIVITY_TAB_ID, kind: ACTIVITY_TAB_KIND, title: 'Activity' });
  setActivityFilters(hostId === null ? { hostId } : { hostId, filter: 'all' });
}

export function resetActivityOnLock(): void {
  seq += 1;
  activityStore.setState({ entries: [], nextBefore: null, loading: false, loadingOlder: false, loaded: false, error: null, exporting: false });
}

const tabOpen = () => tabsStore.getState().tabs.some((t) => t.sessionId === ACTIVITY_TAB_ID);

// --- Event targets -----------------------------------------------------------

export function activityAdded(entry: ActivityEntry): void {
  const s = activityStore.getState();
  if (!s.loaded || !tabOpen() || s.entries.some((e) => e.id === entry.id)) return;
  if (!matchesFilters(entry, filtersOf(s), Date.now())) return;
  activityStore.setState((st) => ({ entries: [entry, ...st.entries] }));
}

export function activityCleared(): void {
  if (activityStore.getState().loaded) void loadActivity();
}

// --- CSV and clearing ----------------------------------------------------------

// The CSV of every entry the filters select, newest first, up to
// EXPORT_MAX. Each page is its own request and is written as it arrives, so
// the page never holds up input for the whole text at once.
export async function exportCsv(filters: ActivityFilters, now: number, names: ReadonlyMap<string, string>): Promise<{ text: string; count: number }> {
  const parts = [`${CSV_HEADER}\r\n`];
  let count = 0;
  let before: number | null = null;
  for (;;) {
    const limit = Math.min(EXPORT_PAGE, EXPORT_MAX - count);
    const page = await activityApi.listActivity(queryFor(filters, now, before, limit));
    const entries = page.entries.slice(0, EXPORT_MAX - count);
    if (entries.length > 0) parts.push(csvText(entries, names, false));
    count += entries.length;
    before = page.nextBeforeId;
    if (before === null || count >= EXPORT_MAX || page.entries.length === 0) return { text: parts.join(''), count };
  }
}

function download(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export async function copyActivityCsv(): Promise<void> {
  const s = activityStore.getState();
  if (s.exporting) return;
  activityStore.setState({ exporting: true });
  const now = Date.now();
  try {
    const { text, count: n } = await exportCsv(filtersOf(s), now, currentHostNames());
    try {
      await platform().writeClipboard(text);
      toast.success(`Copied ${n} ${entriesWord(n)} as CSV. Paste into a spreadsheet or a text file.`);
    } catch {
      const name = csvFileName(now);
      download(text, name);
      toast.success(`Saved ${n} ${entriesWord(n)} as ${name}.`);
    }
  } catch (e) {
    toast.error(`Could not export the activity log: ${errorMessage(e)}`);
  } finally {
    activityStore.setState({ exporting: false });
  }
}

export async function confirmClearActivity(): Promise<void> {
  const yes = await confirmDialog({
    title: 'Clear the activity log?',
    message: 'Every entry is removed, for all hosts. This cannot be undone.',
    confirm: 'Clear log',
    danger: true,
  });
  if (!yes) return;
  try {
    await activityApi.clearActivity();
    toast.info('Cleared the activity log.');
  } catch (e) {
    toast.error(`Could not clear the activity log: ${errorMessage(e)}`);
  }
}
