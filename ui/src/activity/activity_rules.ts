// What the Activity tab shows and copies, apart from any state: the type
// groups of the "Type" filter, the time spans, each kind's label, which new
// entry belongs in the list, and the CSV text.

import { HOST_STATUS } from '../fleet';
import type { ActivityEntry, ActivityQuery } from './types';

export interface TypeGroup {
  id: string;
  label: string;
  // Empty: every kind.
  kinds: string[];
}

export const TYPE_GROUPS: readonly TypeGroup[] = [
  { id: 'all', label: 'All types', kinds: [] },
  { id: 'sessions', label: 'Connections', kinds: ['sessionOpened', 'sessionClosed'] },
  { id: 'send', label: 'Multi-host sends', kinds: ['multiHostSend'] },
  { id: 'hosts', label: 'Hosts added or deleted', kinds: ['hostCreated', 'hostDeleted'] },
  { id: 'accounts', label: 'Accounts', kinds: ['accountChanged'] },
  {
    id: 'keys',
    label: 'SSH keys and password login',
    kinds: ['keyGenerated', 'keyExported', 'keyDeployed', 'keyDeployFailed', 'keyRotated', 'passwordLoginChanged'],
  },
  { id: 'admin', label: 'Admin accounts and sudo', kinds: ['adminAccountSetUp', 'adminAccountFailed', 'sudoPasswordSent'] },
  { id: 'backup', label: 'Backups, exports and restores', kinds: ['backupExported', 'backupImported', 'backupCreated', 'backupFailed'] },
  { id: 'fleet', label: 'Fleet runs', kinds: ['fleetRunStarted', 'fleetRunFinished', 'fleetRunCancelled'] },
  { id: 'workspaces', label: 'Workspaces and session logs', kinds: ['workspaceSaved', 'workspaceOpened', 'workspaceDeleted', 'sessionLogStarted'] },
  {
    id: 'updates',
    label: 'Host updates',
    kinds: [
      'updatesChecked', 'updateCheckFailed', 'updatesInstalled', 'updateInstallFailed', 'hostRebooted', 'hostRebootFailed',
      'updateRunStarted', 'updateRunFinished', 'updateSettingsChanged',
    ],
  },
  { id: 'imports', label: 'Imports', kinds: ['import', 'puttyImport', 'csvImport'] },
  { id: 'discovery', label: 'Network discovery', kinds: ['discoveryScan', 'discoveryHostsAdded'] },
];

export interface TimeRange {
  id: string;
  label: string;
  // Null: any time.
  spanMs: number | null;
}

const DAY_MS = 86_400_000;

export const TIME_RANGES: readonly TimeRange[] = [
  { id: 'all', label: 'Any time', spanMs: null },
  { id: 'day', label: 'Last 24 hours', spanMs: DAY_MS },
  { id: 'week', label: 'Last 7 days', spanMs: 7 * DAY_MS },
  { id: 'month', label: 'Last 30 days', spanMs: 30 * DAY_MS },
];

const KIND_LABELS: Record<string, string> = {
  sessionOpened: 'Connected',
  sessionClosed: 'Disconnected',
  multiHostSend: 'Multi-host send',
  hostCreated: 'Host added',
  hostDeleted: 'Host deleted',
  accountChanged: 'Account',
  import: 'Import',
  keyGenerated: 'Key generated',
  keyExported: 'Key exported',
  keyDeployed: 'Key installed',
  keyDeployFailed: 'Key not installed',
  keyRotated: 'Key rotated',
  passwordLoginChanged: 'Password login',
  adminAccountSetUp: 'Admin account set up',
  adminAccountFailed: 'Admin account not set up',
  sudoPasswordSent: 'Sudo password sent',
  backupExported: 'Exported',
  backupImported: 'Imported a backup',
  backupCreated: 'Automatic backup',
  backupFailed: 'Backup failed',
  puttyImport: 'PuTTY import',
  csvImport: 'CSV import',
  discoveryScan: 'Network scan',
  discoveryHostsAdded: 'Discovered hosts added',
  fleetRunStarted: 'Fleet run started',
  fleetRunFinished: 'Fleet run finished',
  fleetRunCancelled: 'Fleet run cancelled',
  updatesChecked: 'Checked for updates',
  updateCheckFailed: 'Update check failed',
  updatesInstalled: 'Updates installed',
  updateInstallFailed: 'Update failed',
  hostRebooted: 'Host rebooted',
  hostRebootFailed: 'Reboot failed',
  updateRunStarted: 'Update run started',
  updateRunFinished: 'Update run finished',
  updateSettingsChanged: 'Update settings changed',
  workspaceSaved: 'Workspace saved',
  workspaceOpened: 'Workspace opened',
  workspaceDeleted: 'Workspace deleted',
  sessionLogStarted: 'Session log started',
  other: 'Other',
};

// Every kind with a label, in the engine's spelling.
export const LABELLED_KINDS: readonly string[] = Object.keys(KIND_LABELS);

export function kindLabel(kind: string): string {
  return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind]! : kind;
}

export function groupOf(id: string): TypeGroup {
  return TYPE_GROUPS.find((g) => g.id === id) ?? TYPE_GROUPS[0]!;
}

export function rangeOf(id: string): TimeRange {
  return TIME_RANGES.find((r) => r.id === id) ?? TIME_RANGES[0]!;
}

export interface ActivityFilters {
  hostId: string | null;
  filter: string;
  range: string;
}

// The earliest time the span lets in, counted from `now`.
export function sinceOf(range: string, now: number): number | null {
  const span = rangeOf(range).spanMs;
  return span === null ? null : now - span;
}

export function queryFor(f: ActivityFilters, now: number, beforeId: number | null, limit: number): ActivityQuery {
  return { hostId: f.hostId, kinds: [...groupOf(f.filter).kinds], since: sinceOf(f.range, now), until: null, beforeId, limit };
}

// The detail object an entry carries as text; null when it has none or it
// does not read as an object.
function detailOf(entry: ActivityEntry): Record<string, unknown> | null {
  if (entry.detail === null) return null;
  try {
    const detail: unknown = JSON.parse(entry.detail);
    return typeof detail === 'object' && detail !== null && !Array.isArray(detail) ? (detail as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// The hosts an entry is about besides its own, as its detail names them (a
// fleet run or an import names no host of its own); the engine files it
// under each of them.
function namedHosts(detail: Record<string, unknown> | null): string[] {
  const ids = detail?.hostIds;
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
}

// How a run went on one host, as the run's end entry records it.
interface HostResult {
  hostId: string;
  hostName: string;
  username: string;
  status: string;
  exitCode: number | null;
}

function isHostResult(r: unknown): r is HostResult {
  if (typeof r !== 'object' || r === null) return false;
  const o = r as Record<string, unknown>;
  return typeof o.hostId === 'string' && typeof o.hostName === 'string' && typeof o.username === 'string'
    && typeof o.status === 'string' && (o.exitCode === null || typeof o.exitCode === 'number');
}

function resultsOn(detail: Record<string, unknown> | null, hostId: string): HostResult[] {
  const results = detail?.hostResults;
  return Array.isArray(results) ? results.filter(isHostResult).filter((r) => r.hostId === hostId) : [];
}

// "Failed (exit 2)"; with the login when the host ran it under several.
function resultText(r: HostResult, withLogin: boolean): string {
  const label = Object.prototype.hasOwnProperty.call(HOST_STATUS, r.status) ? HOST_STATUS[r.status as keyof typeof HOST_STATUS].label : r.status;
  return `${label}${r.exitCode !== null ? ` (exit ${r.exitCode})` : ''}${withLogin ? ` as ${r.username}` : ''}`;
}

// Whether a newly recorded entry belongs in a list loaded with these filters.
export function matchesFilters(entry: ActivityEntry, f: ActivityFilters, now: number): boolean {
  if (f.hostId !== null && entry.hostId !== f.hostId && !namedHosts(detailOf(entry)).includes(f.hostId)) return false;
  const kinds = groupOf(f.filter).kinds;
  if (kinds.length > 0 && !kinds.includes(entry.kind)) return false;
  const since = sinceOf(f.range, now);
  return since === null || entry.at >= since;
}

// The host as the table shows it: its current name, else the name it had
// when the entry was recorded. An entry with no host of its own (a fleet
// run) shows the hosts its detail names: the one chosen in the filter when
// it is among them, the only one, or how many; empty when it names none.
// A run's end shows that one host's own result beside it.
export function hostText(entry: ActivityEntry, currentNames: ReadonlyMap<string, string>, chosen: string | null = null): string {
  const current = entry.hostId !== null ? currentNames.get(entry.hostId) : undefined;
  const own = current ?? entry.hostName ?? '';
  if (own !== '' || entry.hostId !== null) return own;
  const detail = detailOf(entry);
  const named = namedHosts(detail);
  const one = chosen !== null && named.includes(chosen) ? chosen : named.length === 1 ? named[0]! : null;
  if (one === null) return named.length > 1 ? `${named.length} hosts` : '';
  const results = resultsOn(detail, one);
  const name = currentNames.get(one) ?? results[0]?.hostName ?? '';
  if (results.length === 0) return name;
  return `${name}: ${results.map((r) => resultText(r, results.length > 1)).join('; ')}`;
}

// A spreadsheet runs a cell whose text starts with one of these as a
// formula (a tab or CR in front hides the rest from the eye); quoting alone
// does not stop it, a leading single quote does.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvField(text: string): string {
  if (FORMULA_START.test(text)) return `"'${text.replace(/"/g, '""')}"`;
  if (/[",\r\n]/.test(text)) return `"${text.replace(/"/g, '""')}"`;
  return text;
}

export const CSV_HEADER = 'Time,Type,Host,Account,Summary,Detail';

export function csvLine(entry: ActivityEntry, currentNames: ReadonlyMap<string, string>): string {
  return [
    new Date(entry.at).toISOString(),
    kindLabel(entry.kind),
    hostText(entry, currentNames),
    entry.account ?? '',
    entry.summary,
    entry.detail ?? '',
  ]
    .map(csvField)
    .join(',');
}

// The text of the entries, one line each ending in CR LF, after the header
// unless `header` is false (a later page of a longer text).
export function csvText(entries: readonly ActivityEntry[], currentNames: ReadonlyMap<string, string>, header = true): string {
  const lines = header ? [CSV_HEADER] : [];
  for (const e of entries) lines.push(csvLine(e, currentNames));
  return lines.length === 0 ? '' : `${lines.join('\r\n')}\r\n`;
}

export function csvFileName(now: number): string {
  return `qor-activity-${new Date(now).toISOString().slice(0, 10)}.csv`;
}

export const entriesWord = (n: number) => (n === 1 ? 'entry' : 'entries');

export function retentionText(days: unknown): string {
  return typeof days === 'number' && days > 0 ? `Entries are kept for ${days} days.` : 'Entries are kept until you clear them.';
}
