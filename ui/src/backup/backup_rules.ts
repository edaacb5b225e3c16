// The words and checks of the backup views, apart from React: category
// labels, counts, passphrase strength, the file card, the preview's tables
// and choices, the import report and the automatic backups' status lines.

import type {
  BackupCategory,
  BackupCounts,
  BackupInfo,
  BackupStatus,
  ImportChoice,
  ImportConflict,
  ImportDecision,
  ImportOutcome,
  ImportPreview,
  ObjectKind,
} from './types';
import { BACKUP_CATEGORIES } from './types';

export const MIN_PASSPHRASE = 8;
export const STRONG_BITS = 60;
export const NOT_AVAILABLE = 'Not available in this mode.';
export const BACKUP_FILTER = { name: 'Qorvane backup', extensions: ['qor'] };
export const IMPORT_FILTER = { name: 'Qorvane or Tavimox backup', extensions: ['qor', 'tavimox'] };

export const CATEGORY_INFO: Record<BackupCategory, { label: string; hint?: string }> = {
  hosts: { label: 'Hosts and groups', hint: 'With their accounts, notes, service links and tags.' },
  credentials: {
    label: 'Credentials and SSH keys',
    hint: 'Passwords and keys, and where keys are installed. Only in an encrypted file.',
  },
  knownHosts: { label: 'Known host keys', hint: 'So restored hosts connect without asking to trust their key again.' },
  profiles: { label: 'Terminal profiles and highlighting' },
  clips: { label: 'Clips' },
  dashboards: { label: 'Dashboards' },
  forwards: { label: 'Port forwards', hint: 'Needs hosts.' },
  syncPairs: { label: 'Folder sync pairs', hint: 'Settings only, never file lists or logs. Needs hosts.' },
  settings: { label: 'App settings' },
  activity: { label: 'Activity log', hint: 'Off by default.' },
  workspaces: { label: 'Workspaces', hint: 'With the workspace options. Never the layout remembered at quit.' },
};

export const KIND_LABELS: Record<ObjectKind, { one: string; many: string }> = {
  group: { one: 'Group', many: 'Groups' },
  host: { one: 'Host', many: 'Hosts' },
  account: { one: 'Account', many: 'Accounts' },
  credential: { one: 'Credential', many: 'Credentials' },
  knownHost: { one: 'Host key', many: 'Host keys' },
  profile: { one: 'Profile', many: 'Profiles' },
  highlightSet: { one: 'Highlight set', many: 'Highlight sets' },
  clip: { one: 'Clip', many: 'Clips' },
  dashboard: { one: 'Dashboard', many: 'Dashboards' },
  forward: { one: 'Port forward', many: 'Port forwards' },
  syncPair: { one: 'Sync pair', many: 'Sync pairs' },
  settings: { one: 'App settings', many: 'App settings' },
  workspace: { one: 'Workspace', many: 'Workspaces' },
};

export function upperFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// "a", "a and b", "a, b and c".
export function joinAnd(items: string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

const COUNT_NOUNS: Array<[Exclude<keyof BackupCounts, 'settings'>, string, string]> = [
  ['hosts', 'host', 'hosts'],
  ['groups', 'group', 'groups'],
  ['accounts', 'account', 'accounts'],
  ['credentials', 'credential', 'credentials'],
  ['keyDeployments', 'key installation record', 'key installation records'],
  ['knownHosts', 'host key', 'host keys'],
  ['profiles', 'profile', 'profiles'],
  ['highlightSets', 'highlight set', 'highlight sets'],
  ['clips', 'clip', 'clips'],
  ['dashboards', 'dashboard', 'dashboards'],
  ['forwards', 'port forward', 'port forwards'],
  ['syncPairs', 'sync pair', 'sync pairs'],
  ['activity', 'activity entry', 'activity entries'],
  ['workspaces', 'workspace', 'workspaces'],
];

// "3 hosts, 1 group and app settings"; the empty text when nothing counts.
export function countsText(counts: BackupCounts, withSettings = true): string {
  const items = COUNT_NOUNS.filter(([key]) => counts[key] > 0).map(
    ([key, one, many]) => `${counts[key]} ${counts[key] === 1 ? one : many}`,
  );
  if (withSettings && counts.settings > 0) items.push('app settings');
  return joinAnd(items);
}

export function countsTotal(counts: BackupCounts): number {
  return Object.values(counts).reduce((sum, n) => sum + n, 0);
}

// --- Passphrases -------------------------------------------------------------------

const COMMON_WORDS = [
  'password', 'passw0rd', 'qwerty', 'letmein', 'welcome', 'admin', 'qorvane', '123456', 'abc123', 'iloveyou', 'monkey', 'dragon',
];

export interface Strength {
  bits: number;
  level: 'Weak' | 'Fair' | 'Good' | 'Strong';
  // The meter's fill, in percent.
  percent: number;
  text: string;
  hint: string | null;
}

function charPool(chars: string[]): number {
  let lower = false, upper = false, digit = false, blank = false, punct = false, other = false;
  for (const c of chars) {
    if (/[a-z]/.test(c)) lower = true;
    else if (/[A-Z]/.test(c)) upper = true;
    else if (/[0-9]/.test(c)) digit = true;
    else if (c === ' ') blank = true;
    else if (/[!-/:-@[-`{-~]/.test(c)) punct = true;
    else other = true;
  }
  const pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (blank ? 1 : 0) + (punct ? 33 : 0) + (other ? 100 : 0);
  return Math.max(1, pool);
}

// A rough estimate of how hard the passphrase is to guess, in bits.
export function passphraseStrength(text: string): Strength {
  const chars = Array.from(text);
  let runs = 0;
  for (let i = 1; i < chars.length; i++) {
    if (Math.abs(chars[i]!.codePointAt(0)! - chars[i - 1]!.codePointAt(0)!) <= 1) runs += 1;
  }
  let estimate = Math.max(1, chars.length - 0.75 * runs) * Math.log2(charPool(chars));
  estimate = Math.min(estimate, 6 * new Set(chars).size + chars.length);
  const lowered = text.toLowerCase();
  const common = COMMON_WORDS.some((word) => lowered.includes(word));
  if (common) estimate = Math.min(estimate, 28);
  const bits = Math.round(estimate);
  const level = bits < 40 ? 'Weak' : bits < 60 ? 'Fair' : bits < 80 ? 'Good' : 'Strong';
  const percent = chars.length === 0 ? 0 : Math.max(6, Math.min(100, bits));
  let hint: string | null = null;
  if (common) hint = 'Avoid common words like “password”.';
  else if (chars.length < MIN_PASSPHRASE) hint = 'Use at least 8 characters.';
  else if (bits < STRONG_BITS) hint = 'Longer is better: try four or five unrelated words.';
  return { bits, level, percent, text: chars.length === 0 ? 'At least 8 characters' : `${level} · about ${bits} bits`, hint };
}

// Whether the "use it anyway" confirmation is offered.
export function weakButLongEnough(passphrase: string): boolean {
  return Array.from(passphrase).length >= MIN_PASSPHRASE && passphraseStrength(passphrase).bits < STRONG_BITS;
}

// What keeps a new passphrase from being used, or null.
export function passphraseProblem(passphrase: string, repeat: string, weakAccepted: boolean): string | null {
  if (Array.from(passphrase).length < MIN_PASSPHRASE) return 'Use a passphrase of at least 8 characters.';
  if (passphrase !== repeat) return 'The passphrases do not match.';
  if (passphraseStrength(passphrase).bits < STRONG_BITS && !weakAccepted) {
    return 'This passphrase is weak. Choose a stronger one, or confirm that you want to use it.';
  }
  return null;
}

// --- Export -----------------------------------------------------------------------

export type CategoryTicks = Record<BackupCategory, boolean>;

export function initialTicks(): CategoryTicks {
  return Object.fromEntries(BACKUP_CATEGORIES.map((c) => [c, c !== 'activity'])) as CategoryTicks;
}

// Why a category cannot be chosen now, or null. The tick itself is kept,
// so a category comes back as it was once the reason goes.
export function categoryBlocked(category: BackupCategory, ticks: CategoryTicks, plain: boolean): boolean {
  if (category === 'credentials') return plain;
  if (category === 'forwards' || category === 'syncPairs') return !ticks.hosts;
  return false;
}

// The categories an export sends, in table order.
export function exportedCategories(ticks: CategoryTicks, plain: boolean): BackupCategory[] {
  return BACKUP_CATEGORIES.filter((c) => ticks[c] && !categoryBlocked(c, ticks, plain));
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

export function exportFileName(now: Date): string {
  return `qor-export-${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}.qor`;
}

export function exportedText(counts: BackupCounts, path: string, plain: boolean): string {
  const what = countsText(counts) || 'an empty backup';
  return `Saved ${what} to ${path}${plain ? ', without passwords or keys' : ''}.`;
}

// --- The file card ------------------------------------------------------------------

export function fileCardLines(info: BackupInfo): string[] {
  const made = `${info.automatic ? 'Automatic backup' : 'Export'} from ${new Date(info.createdAt).toLocaleString()}, Qorvane ${info.appVersion}.`;
  const protection = info.encrypted
    ? info.secretsIncluded
      ? 'Encrypted, with passwords and keys.'
      : 'Encrypted.'
    : 'Not encrypted: it holds no passwords or keys.';
  const labels = info.categories.map((c, i) => {
    const label = CATEGORY_INFO[c]?.label ?? c;
    // Later labels read on in lower case, except where a capital starts a word of capitals.
    return i > 0 && /^[A-Z][a-z]/.test(label) ? label.charAt(0).toLowerCase() + label.slice(1) : label;
  });
  return [info.path, made, protection, ...(labels.length > 0 ? [`Holds: ${labels.join(', ')}.`] : [])];
}

// --- The preview ------------------------------------------------------------------

export function choiceKey(item: Pick<ImportConflict, 'kind' | 'id'>): string {
  return `${item.kind}:${item.id}`;
}

export interface KindRow {
  kind: ObjectKind;
  new: number;
  same: number;
  conflict: number;
}

// One row per kind, in the order the kinds first appear among the items.
export function kindRows(items: ImportConflict[]): KindRow[] {
  const rows = new Map<ObjectKind, KindRow>();
  for (const item of items) {
    const row = rows.get(item.kind) ?? { kind: item.kind, new: 0, same: 0, conflict: 0 };
    row[item.status] += 1;
    rows.set(item.kind, row);
  }
  return [...rows.values()];
}

export type Choices = Record<string, ImportChoice>;

export function choiceOf(item: ImportConflict, choices: Choices): ImportChoice {
  return choices[choiceKey(item)] ?? 'skip';
}

// "Set all": keeping both only where the entry allows it, skipping the others.
export function setAllChoices(items: ImportConflict[], choice: ImportChoice): Choices {
  const out: Choices = {};
  for (const item of items) {
    if (item.status !== 'conflict') continue;
    out[choiceKey(item)] = choice === 'keepBoth' && !item.keepBoth ? 'skip' : choice;
  }
  return out;
}

export function mergeDecisions(items: ImportConflict[], choices: Choices): ImportDecision[] {
  return items
    .filter((item) => item.status === 'conflict')
    .map((item) => ({ kind: item.kind, id: item.id, choice: choiceOf(item, choices) }));
}

export function previewSummary(preview: ImportPreview): string {
  return `In this file: ${countsText(preview.counts) || 'nothing'}.`;
}

function settingsReplaced(preview: ImportPreview): boolean {
  return preview.counts.settings > 0;
}

export function replaceDeletesText(preview: ImportPreview): string {
  const deleted = countsText(preview.replaceDeletes, false) || 'nothing';
  return `Deleted first: ${deleted}${settingsReplaced(preview) ? '. Your app settings are replaced' : ''}. The activity log is kept and added to.`;
}

export function replaceConfirmText(preview: ImportPreview): string {
  const deleted = countsText(preview.replaceDeletes, false);
  let text = deleted ? `This deletes ${deleted} from Qorvane` : 'Nothing is deleted';
  if (settingsReplaced(preview)) text += deleted ? ' and replaces your app settings' : ', but your app settings';
  return `${text}, then imports the backup. This cannot be undone: export a backup first if you might want them back.`;
}

export function itemLine(item: ImportConflict): string {
  const parts = [`${KIND_LABELS[item.kind]?.one ?? item.kind} ${item.name}`];
  if (item.detail) parts.push(item.detail);
  return parts.join(' · ');
}

// --- The report -------------------------------------------------------------------

export function reportText(outcome: ImportOutcome, restore: boolean): string {
  const parts = [restore ? 'Restore finished.' : 'Import finished.'];
  const added = countsText(outcome.added);
  parts.push(added ? `Added ${added}.` : 'Nothing new was added.');
  let text = parts.join(' ');
  const replaced = countsText(outcome.replaced);
  if (replaced) text += ` Replaced ${replaced}.`;
  const deleted = countsText(outcome.deleted);
  if (deleted && !restore) text += ` Deleted ${deleted} first.`;
  if (outcome.unchanged > 0) text += ` ${outcome.unchanged} unchanged.`;
  return text;
}

// --- Automatic backups ------------------------------------------------------------

export const DUE_NOW_MS = 15_000;

export function shortTime(at: number): string {
  return new Date(at).toLocaleString(undefined, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

export function scheduleReady(status: BackupStatus): boolean {
  return status.schedule.folder !== null && status.schedule.folder.trim() !== '' && status.passphraseSet;
}

export interface StatusLines {
  last: string;
  next: string;
  error: string | null;
}

export function statusLines(status: BackupStatus, now: number): StatusLines {
  const last = status.lastBackupAt === null ? 'None yet' : `${shortTime(status.lastBackupAt)}, ${status.lastBackupPath ?? ''}`;
  let next: string;
  if (status.running) next = 'Running now…';
  else if (status.nextDueAt === null) next = status.schedule.enabled ? 'Waiting for a folder and passphrase' : 'Off';
  else if (status.nextDueAt - now <= DUE_NOW_MS) next = 'Due now';
  else next = shortTime(status.nextDueAt);
  const error =
    status.lastError === null
      ? null
      : `${upperFirst(status.lastError)}${status.lastErrorAt !== null ? ` (${shortTime(status.lastErrorAt)})` : ''}`;
  return { last, next, error };
}

// What the "Keep" box does with typed text: a whole number 1 to 100 that
// differs is sent; anything else puts the stored number back.
export function keepValue(text: string, stored: number): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  if (n < 1 || n > 100 || n === stored) return null;
  return n;
}
