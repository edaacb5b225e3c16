// The words folder sync shows: a pair's state, its hold, an action's line.

import { formatBytes } from '../base/bytes';
import type { SyncAction, SyncActionKind, SyncHold, SyncPair, SyncState } from './types';
import { NIL_ID } from './types';

// A message as a card or dialog shows it: first letter upper-cased, and a
// full stop unless it already ends a sentence.
export function sentence(message: string): string {
  const text = upperFirst(message.trim());
  return /[.!?]$/.test(text) || text === '' ? text : `${text}.`;
}

export function upperFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export type CardTone = 'ok' | 'busy' | 'attention' | 'bad' | 'off';

export interface CardState {
  label: string;
  tone: CardTone;
  // Shown under the state on the card; null when there is nothing to add.
  detail: string | null;
  progress?: { done: number; total: number };
}

// A card's state. `retrying` is the offline or error detail a scan that
// followed it keeps showing, so the reason does not vanish mid-retry.
export function cardState(state: SyncState | undefined, paused: boolean, retrying: string | null = null): CardState {
  if (!state) return { label: paused ? 'Paused' : 'Starting', tone: 'off', detail: null };
  switch (state.state) {
    case 'idle':
      return { label: 'Up to date', tone: 'ok', detail: null };
    case 'disabled':
      return { label: 'Disabled', tone: 'off', detail: 'This pair is switched off; nothing is scanned or changed.' };
    case 'paused':
      // The tab's banner says it; every card repeating it would be noise.
      return { label: 'Paused', tone: 'off', detail: null };
    case 'scanning':
      return { label: 'Scanning', tone: 'busy', detail: retrying ? `${retrying} Retrying now…` : null };
    case 'applying':
      return { label: `Applying ${state.done} of ${state.total}`, tone: 'busy', detail: null, progress: { done: state.done, total: state.total } };
    case 'waiting':
      return { label: 'Waiting for review', tone: 'attention', detail: null };
    case 'offline':
      return { label: 'Offline, retrying', tone: 'attention', detail: retryDetail(state) };
    case 'error':
      return { label: 'Error, retrying', tone: 'bad', detail: retryDetail(state) };
  }
}

// The detail an offline or error state shows, or null for other states.
export function retryDetail(state: SyncState | undefined): string | null {
  if (state?.state === 'offline') return `${sentence(state.message)} Syncing retries automatically.`;
  if (state?.state === 'error') return sentence(state.message);
  return null;
}

export function relativeTime(at: number | null, now: number): string {
  if (at === null) return 'never';
  const secs = Math.max(0, (now - at) / 1000);
  if (secs < 45) return 'just now';
  if (secs < 3600) return `${Math.max(1, Math.round(secs / 60))} min ago`;
  if (secs < 86_400) return `${Math.floor(secs / 3600)} h ago`;
  const days = Math.floor(secs / 86_400);
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

export function modeText(mode: SyncPair['mode']): string {
  return mode === 'notify' ? 'Ask before applying' : 'Automatic';
}

export function deletionsText(pair: Pick<SyncPair, 'deletions' | 'trashRetentionDays'>): string {
  if (pair.deletions === 'delete') return 'Deleted permanently';
  if (pair.deletions === 'never') return 'Never deleted';
  return `To the trash, kept ${plural(pair.trashRetentionDays, 'day', 'days')}`;
}

// Why "Sync now" cannot run, or null when it can.
export function syncNowBlock(pair: Pick<SyncPair, 'enabled'>, state: SyncState | undefined, paused: boolean): string | null {
  if (!pair.enabled) return 'This pair is disabled';
  if (state?.state === 'scanning' || state?.state === 'applying') return 'A run is in progress';
  if (paused) return 'All syncing is paused; resume to sync';
  return null;
}

export interface HoldBanner {
  title: string;
  text: string;
}

export function holdBanner(hold: SyncHold, changes: number): HoldBanner {
  switch (hold.reason) {
    case 'firstRun':
      return {
        title: 'First run: review before anything changes',
        text: 'Every new pair, and every pair whose host, folders or direction changed, starts with this preview. Nothing is copied or deleted until you apply it.',
      };
    case 'deleteLimit':
      return {
        title: `Held: ${plural(hold.deletes, 'deletion', 'deletions')} is ${hold.limit}`,
        text: "This run would delete more than the pair's limit allows, so it stopped to ask. If the source folder was emptied or unmounted by mistake, dismiss this and check it first.",
      };
    case 'approval':
      return {
        title: `${plural(changes, 'change', 'changes')} waiting for your approval`,
        text: 'This pair asks before applying changes. Apply them, or dismiss them: dismissed changes are not offered again until something else changes.',
      };
  }
}

// The change list's groups in the order they are shown, with the words of
// each kind's chip.
export const ACTION_GROUPS: { kind: SyncActionKind; title: string; one: string; many: string }[] = [
  { kind: 'delete', title: 'Deleted on the source', one: 'file deleted', many: 'files deleted' },
  { kind: 'conflict', title: 'Changed on both sides', one: 'conflict', many: 'conflicts' },
  { kind: 'update', title: 'Updated', one: 'file updated', many: 'files updated' },
  { kind: 'create', title: 'New files', one: 'new file', many: 'new files' },
  { kind: 'mkdir', title: 'New folders', one: 'new folder', many: 'new folders' },
  { kind: 'rmdir', title: 'Folders removed', one: 'folder removed', many: 'folders removed' },
];

// A group lists this many rows; the filter finds the rest.
export const GROUP_ROWS = 400;

export interface ActionGroup {
  kind: SyncActionKind;
  title: string;
  rows: SyncAction[];
  more: number;
}

// The groups of the actions that pass the filter (kind null: all kinds),
// each sorted by path and cut at GROUP_ROWS.
export function groupActions(actions: SyncAction[], kind: SyncActionKind | null, text: string): ActionGroup[] {
  const needle = text.trim().toLowerCase();
  return ACTION_GROUPS.filter((g) => kind === null || g.kind === kind)
    .map((g) => {
      const all = actions
        .filter((a) => a.kind === g.kind && (!needle || a.path.toLowerCase().includes(needle)))
        .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
      return { kind: g.kind, title: g.title, rows: all.slice(0, GROUP_ROWS), more: Math.max(0, all.length - GROUP_ROWS) };
    })
    .filter((g) => g.rows.length > 0);
}

// The filter chips: "All <n>" and one per kind the plan holds.
export function actionChips(actions: SyncAction[]): { kind: SyncActionKind | null; label: string }[] {
  const chips: { kind: SyncActionKind | null; label: string }[] = [{ kind: null, label: `All ${actions.length}` }];
  for (const g of ACTION_GROUPS) {
    const n = actions.filter((a) => a.kind === g.kind).length;
    if (n > 0) chips.push({ kind: g.kind, label: plural(n, g.one, g.many) });
  }
  return chips;
}

// "What applying does", one line per kind the plan holds.
export function applyingLines(pair: Pick<SyncPair, 'deletions' | 'trashRetentionDays'>, actions: SyncAction[]): string[] {
  const count = (kind: SyncActionKind) => actions.filter((a) => a.kind === kind).length;
  const bytes = actions.filter((a) => a.kind === 'create' || a.kind === 'update' || a.kind === 'conflict').reduce((sum, a) => sum + a.size, 0);
  const permanent = pair.deletions === 'delete';
  const trash = `moved to ".qor-trash" for ${plural(pair.trashRetentionDays, 'day', 'days')}`;
  const lines: string[] = [];
  const created = count('create') + count('mkdir');
  if (created > 0) lines.push(`Creates ${plural(count('create'), 'file', 'files')} and ${plural(count('mkdir'), 'folder', 'folders')}, copying ${formatBytes(bytes)}.`);
  if (count('update') > 0)
    lines.push(`Overwrites ${plural(count('update'), 'file', 'files')}; the old versions are ${permanent ? 'not kept' : trash}.`);
  if (count('conflict') > 0)
    lines.push('Both copies are kept: the source version is copied, and the destination\'s own version stays next to it under a "(conflict date)" name.');
  if (count('delete') > 0) lines.push(`Deletes ${plural(count('delete'), 'file', 'files')}${permanent ? ' permanently' : `: they are ${trash}`}.`);
  if (count('rmdir') > 0) lines.push(`Removes ${plural(count('rmdir'), 'folder', 'folders')}; a folder that still holds other files is kept.`);
  lines.push('Files that only exist on the destination are not touched. Anything that changes before it is applied is skipped and offered next time.');
  return lines;
}

// A new pair as the editor starts it.
export function blankPair(hostId: string): SyncPair {
  return {
    id: NIL_ID,
    name: '',
    hostId,
    accountId: null,
    localPath: '',
    remotePath: '',
    direction: 'localToRemote',
    mode: 'notify',
    deletions: 'trash',
    ignore: [],
    remoteIntervalSecs: 60,
    useInotify: true,
    deleteLimitCount: 20,
    deleteLimitPercent: 10,
    trashRetentionDays: 30,
    enabled: true,
    initialized: false,
  };
}

// One rule a line, trimmed; blank lines are dropped.
export function ignoreFromText(text: string): string[] {
  return text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

// The editor's number fields as typed.
export interface EditorNumbers {
  interval: string;
  count: string;
  percent: string;
  retention: string;
}

export function editorNumbers(pair: SyncPair): EditorNumbers {
  return {
    interval: String(pair.remoteIntervalSecs),
    count: String(pair.deleteLimitCount),
    percent: String(pair.deleteLimitPercent),
    retention: String(pair.trashRetentionDays),
  };
}

const whole = (text: string) => /^\d+$/.test(text.trim());

export type EditorField = 'name' | 'host' | 'local' | 'remote' | 'ignore' | 'interval' | 'limits' | 'retention';

export interface EditorFault {
  field: EditorField | null;
  text: string;
}

// What the editor refuses before sending, first fault first, at its field;
// null when the form can go to the engine, which checks names and folders.
export function editorFault(hostId: string, numbers: EditorNumbers): EditorFault | null {
  if (!hostId) return { field: 'host', text: 'Choose a host.' };
  if (!whole(numbers.interval) || Number(numbers.interval) < 10) {
    return { field: 'interval', text: 'The check interval must be a whole number of seconds, at least 10.' };
  }
  if (!whole(numbers.count) || !whole(numbers.percent) || Number(numbers.percent) > 100) {
    return { field: 'limits', text: 'Delete limits must be whole numbers (the share from 0 to 100 %).' };
  }
  if (!whole(numbers.retention) || Number(numbers.retention) < 1) {
    return { field: 'retention', text: 'Keep trashed files for at least 1 day.' };
  }
  return null;
}

// The pair to send: the form's fields with its numbers, once they passed.
export function pairWithNumbers(pair: SyncPair, numbers: EditorNumbers, ignoreText: string): SyncPair {
  return {
    ...pair,
    remoteIntervalSecs: Number(numbers.interval),
    deleteLimitCount: Number(numbers.count),
    deleteLimitPercent: Number(numbers.percent),
    trashRetentionDays: Number(numbers.retention),
    ignore: ignoreFromText(ignoreText),
  };
}

// The field an engine refusal is about, by what its message names; null
// puts it above the form.
export function refusalField(message: string, localPath: string): EditorField | null {
  const text = message.toLowerCase();
  if (text.includes('enter a name')) return 'name';
  if (text.includes('choose both folders')) return localPath.trim() === '' ? 'local' : 'remote';
  if (text.includes('local folder') || text.includes('whole drive')) return 'local';
  if (text.includes('remote folder') || text.includes('file system or home')) return 'remote';
  if (text.includes('ignore rule')) return 'ignore';
  if (text.includes('host')) return 'host';
  return null;
}

// Whether saving makes the pair start over with a first-run preview: a
// new host, folder or direction means the last run's record no longer
// describes these folders.
export function startsOver(stored: SyncPair, edited: SyncPair): boolean {
  return (
    stored.hostId !== edited.hostId ||
    stored.localPath.trim() !== edited.localPath.trim() ||
    stored.remotePath.trim() !== edited.remotePath.trim() ||
    stored.direction !== edited.direction
  );
}

// The warning under the delete limits when nothing would stop a mass deletion.
export function limitsOffWarning(pair: Pick<SyncPair, 'mode' | 'deletions'>, numbers: EditorNumbers): string | null {
  const off = whole(numbers.count) && whole(numbers.percent) && Number(numbers.count) === 0 && Number(numbers.percent) === 0;
  if (!off || pair.deletions === 'never' || pair.mode !== 'automatic') return null;
  return 'Both limits are off: in automatic mode any number of deletions is applied without asking.';
}
