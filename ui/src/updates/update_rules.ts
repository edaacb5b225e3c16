// The texts and choices of the update views, kept apart from the views so
// each rule is tested on its own: summaries, windows, last runs, which
// hosts need attention, the tab's filter and order, the settings' labels
// and the checks of a typed window.

import type { Group, Host } from '../base/api/types';
import type { ToastKind } from '../base/ui/toasts';
import type {
  EffectiveUpdateSettings,
  HostUpdateRun,
  HostUpdatesRow,
  MaintenanceWindow,
  PackageManager,
  SettingFrom,
  UpdateMode,
  UpdateView,
  Weekday,
} from './types';

export const MANAGER_LABELS: Record<PackageManager, string> = {
  apt: 'apt',
  dnf: 'dnf',
  yum: 'yum',
  zypper: 'zypper',
  pacman: 'pacman',
  apk: 'apk',
  freebsdPkg: 'FreeBSD pkg',
  windowsUpdate: 'Windows Update',
};

export const WEEKDAYS: Weekday[] = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];
export const DAY_NAMES: Record<Weekday, string> = { mon: 'Mon', tue: 'Tue', wed: 'Wed', thu: 'Thu', fri: 'Fri', sat: 'Sat', sun: 'Sun' };

export const MODE_LABELS: Record<UpdateMode, string> = { off: 'Off', notify: 'Notify', security: 'Auto: security', all: 'Auto: all' };

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function summaryText(total: number, security: number | null): string {
  if (total === 0) return 'Up to date';
  const base = plural(total, 'update', 'updates');
  return security !== null && security > 0 ? `${base} (${security} security)` : base;
}

export function hhmm(minute: number): string {
  const h = Math.floor(minute / 60);
  const m = minute % 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

// Days in weekday order: all seven "Every day", a run of three or more
// consecutive days as its ends ("Mon–Fri"), else the names listed.
export function daysText(days: readonly Weekday[]): string {
  const sorted = WEEKDAYS.filter((d) => days.includes(d));
  if (sorted.length === 7) return 'Every day';
  const first = WEEKDAYS.indexOf(sorted[0]!);
  const consecutive = sorted.every((d, i) => WEEKDAYS.indexOf(d) === first + i);
  if (sorted.length > 2 && consecutive) return `${DAY_NAMES[sorted[0]!]}–${DAY_NAMES[sorted[sorted.length - 1]!]}`;
  return sorted.map((d) => DAY_NAMES[d]).join(', ');
}

export function windowText(window: MaintenanceWindow | null): string {
  if (!window || window.days.length === 0) return 'No window';
  return `${daysText(window.days)} ${hhmm(window.startMinute)}–${hhmm(window.endMinute)}`;
}

// "H:MM" or "HH:MM", hours below 24 and minutes below 60.
export function parseTime(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

// The window typed in the settings editor, or the reason it is refused.
export function typedWindow(days: readonly Weekday[], from: string, to: string): MaintenanceWindow | string {
  const start = parseTime(from);
  const end = parseTime(to);
  if (start === null || end === null) return "Enter the window's times as HH:MM, for example 02:00.";
  if (days.length === 0) return 'Choose at least one day for the window, or choose No window.';
  return { days: WEEKDAYS.filter((d) => days.includes(d)), startMinute: start, endMinute: end };
}

export function lastRunText(run: HostUpdateRun, ago: (atMs: number | null) => string): string {
  const automatic = run.automatic ? ' (automatic)' : '';
  switch (run.status) {
    case 'succeeded': {
      const what = run.installed && run.rebooted ? 'Updated and rebooted' : run.rebooted ? 'Rebooted' : 'Updated';
      return `${what}${automatic} ${ago(run.finishedAtMs)}`;
    }
    case 'running':
      return `Updating${automatic}`;
    case 'failed':
      // `installed` says the install went through, so what failed after it
      // was the reboot; without it the install itself failed.
      return run.installed ? 'Reboot failed' : 'Update failed';
    case 'stopped':
      return 'Not run: the rolling run stopped';
    case 'cancelled':
      return 'Cancelled';
    case 'interrupted':
      return 'Interrupted: the app closed during the run';
  }
}

export function needsAttention(row: HostUpdatesRow): boolean {
  if (row.problem !== null) return true;
  const s = row.status;
  if (s && (s.error !== null || s.rebootRequired || s.total > 0)) return true;
  const last = row.lastRun?.status;
  return last === 'failed' || last === 'stopped' || last === 'interrupted';
}

export const hasUpdates = (row: HostUpdatesRow) => (row.status?.total ?? 0) > 0;
export const hasSecurity = (row: HostUpdatesRow) => (row.status?.security ?? 0) > 0;

// A group and every group below it.
export function groupAndBelow(groups: readonly Group[], groupId: string): Set<string> {
  const inside = new Set([groupId]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const g of groups) {
      if (g.parentId !== null && inside.has(g.parentId) && !inside.has(g.id)) {
        inside.add(g.id);
        grew = true;
      }
    }
  }
  return inside;
}

// The hosts a view covers: its own, and every host of its groups today.
export function viewHosts(view: UpdateView, hosts: readonly Host[], groups: readonly Group[]): Set<string> {
  const inGroups = new Set(view.groupIds.flatMap((id) => [...groupAndBelow(groups, id)]));
  return new Set(hosts.filter((h) => view.hostIds.includes(h.id) || (h.groupId !== null && inGroups.has(h.groupId))).map((h) => h.id));
}

export function groupPathOf(groups: readonly Group[], groupId: string | null): string {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const names: string[] = [];
  const seen = new Set<string>();
  for (let id = groupId; id !== null && !seen.has(id); ) {
    seen.add(id);
    const g = byId.get(id);
    if (!g) break;
    names.unshift(g.name);
    id = g.parentId;
  }
  return names.join(' / ');
}

export interface TabFilter {
  view: UpdateView | null;
  attentionOnly: boolean;
  query: string;
}

export interface ShownRow {
  row: HostUpdatesRow;
  path: string;
}

// The rows of hosts that still exist, in the view, matching the filter,
// ordered by group path and then name.
export function shownRows(infos: Record<string, HostUpdatesRow>, hosts: readonly Host[], groups: readonly Group[], filter: TabFilter): ShownRow[] {
  const inView = filter.view ? viewHosts(filter.view, hosts, groups) : null;
  const q = filter.query.trim().toLowerCase();
  const rows: ShownRow[] = [];
  for (const host of hosts) {
    const row = infos[host.id];
    if (!row || (inView && !inView.has(host.id))) continue;
    if (filter.attentionOnly && !needsAttention(row)) continue;
    const path = groupPathOf(groups, host.groupId);
    if (q && ![host.name, path, row.os ?? ''].some((t) => t.toLowerCase().includes(q))) continue;
    rows.push({ row: { ...row, hostName: host.name }, path });
  }
  return rows.sort((a, b) => a.path.localeCompare(b.path) || a.row.hostName.localeCompare(b.row.hostName));
}

export function statusLine(rows: readonly HostUpdatesRow[]): string {
  const withUpdates = rows.filter(hasUpdates).length;
  const reboot = rows.filter((r) => r.status?.rebootRequired).length;
  const noAdmin = rows.filter((r) => r.problem === 'noAdminAccount').length;
  const line = `${withUpdates} with updates · ${reboot} ${reboot === 1 ? 'needs' : 'need'} a reboot`;
  return noAdmin > 0 ? `${line} · ${noAdmin} without an admin account` : line;
}

// The toast after a check: its kind and text.
export function checkResultMessage(rows: readonly HostUpdatesRow[]): [ToastKind, string] {
  if (rows.length === 1) {
    const r = rows[0]!;
    const s = r.status;
    if (s?.error) return ['error', `Could not check ${r.hostName}: ${s.error}`];
    const summary = summaryText(s?.total ?? 0, s?.security ?? null);
    return ['info', `${r.hostName}: ${summary}${s?.rebootRequired ? ', needs a reboot' : ''}.`];
  }
  const failed = rows.filter((r) => r.status?.error).length;
  const checked = `Checked ${plural(rows.length, 'host', 'hosts')}`;
  return failed > 0 ? ['warning', `${checked}; ${failed} could not be checked.`] : ['info', `${checked}.`];
}

// The sidebar's words for a set of rows.
export function sectionRowText(rows: readonly HostUpdatesRow[]): string {
  const withUpdates = rows.filter(hasUpdates).length;
  const security = rows.filter(hasSecurity).length;
  if (withUpdates > 0) return `${plural(withUpdates, 'host', 'hosts')} with updates${security > 0 ? `, ${security} with security updates` : ''}`;
  const attention = rows.filter(needsAttention).length;
  if (attention === 0) return 'nothing waiting';
  return attention === 1 ? '1 needs attention' : `${attention} need attention`;
}

// --- Settings ------------------------------------------------------------------

export const MODE_CHOICES: Array<[UpdateMode, string]> = [
  ['off', 'Off: no checks'],
  ['notify', 'Notify only'],
  ['security', 'Install security updates automatically'],
  ['all', 'Install all updates automatically'],
];
export const INTERVAL_CHOICES: Array<[number, string]> = [
  [6, 'Every 6 hours'],
  [12, 'Every 12 hours'],
  [24, 'Daily'],
  [48, 'Every 2 days'],
  [168, 'Weekly'],
];
export const REBOOT_CHOICES: Array<[EffectiveUpdateSettings['reboot'], string]> = [
  ['never', 'Never reboot'],
  ['notify', 'Tell me'],
  ['automatic', 'Reboot automatically in the window'],
];
export const TIMEOUT_CHOICES = [5, 10, 15, 30, 60];

export function intervalText(hours: number): string {
  return INTERVAL_CHOICES.find(([h]) => h === hours)?.[1] ?? `Every ${hours} hours`;
}

export function originText(from: SettingFrom, groupName: (id: string) => string | undefined): string {
  if (from.kind === 'own') return 'Set here';
  if (from.kind === 'group') return `Inherited from ${groupName(from.id) ?? 'a group'}`;
  return 'Default';
}

export function inheritLabel(value: string, from: SettingFrom, groupName: (id: string) => string | undefined): string {
  const origin = originText(from, groupName);
  return `Inherit: ${value} (${origin.charAt(0).toLowerCase()}${origin.slice(1)})`;
}

export const DEFAULT_WINDOW: MaintenanceWindow = { days: ['sat'], startMinute: 120, endMinute: 300 };

// A past time in words, for the table's cells.
export function agoText(atMs: number | null, nowMs: number): string {
  if (atMs === null) return '';
  const secs = Math.max(0, (nowMs - atMs) / 1000);
  if (secs < 60) return 'just now';
  if (secs < 3600) return `${Math.floor(secs / 60)} min ago`;
  if (secs < 86400) return `${Math.floor(secs / 3600)} h ago`;
  return `${Math.floor(secs / 86400)} d ago`;
}

export function weekdayTime(atMs: number): string {
  return new Date(atMs).toLocaleString(undefined, { weekday: 'short', hour: '2-digit', minute: '2-digit' });
}

export function nextCheckText(nextMs: number, nowMs: number): string {
  return `Next ${nextMs - nowMs <= 60_000 ? 'soon' : weekdayTime(nextMs)}`;
}

// The policy cell: the mode, then unless off the window and whether it is
// open now, and a rolling group.
export function policyParts(row: HostUpdatesRow): { mode: string; window: string | null; open: boolean; rolling: boolean } {
  const s = row.settings;
  const off = s.mode === 'off';
  return { mode: MODE_LABELS[s.mode], window: off ? null : windowText(s.window), open: !off && row.inWindow, rolling: s.rolling };
}

// The notice below the last run, unless the host has no admin account;
// with the next window when it speaks of the window and that is not open.
export function noticeText(row: HostUpdatesRow): string | null {
  if (!row.notice || row.problem === 'noAdminAccount') return null;
  if (/window/i.test(row.notice) && !row.inWindow && row.nextWindowMs !== null) return `${row.notice} (next: ${weekdayTime(row.nextWindowMs)})`;
  return row.notice;
}
