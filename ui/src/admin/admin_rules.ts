// The pure rules of the admin setup view: which hosts count as Windows,
// what a result's status is called, how progress records merge, and what
// the form says it sets up.

import type { AdminRule, AdminSetupPreview, AdminSetupResult, AdminSetupStep, AdminStepState } from './types';

export { isWindowsSample } from '../metrics';

export const STATUS_LABEL: Record<AdminStepState, string> = {
  waiting: 'Waiting',
  working: 'Working',
  created: 'Created',
  updated: 'Set up',
  failed: 'Failed',
  rolledBack: 'Failed, undone',
  rollbackFailed: 'Failed, check host',
};

export function resultTone(status: AdminStepState): 'good' | 'bad' | 'warn' | 'neutral' {
  if (status === 'created' || status === 'updated') return 'good';
  if (status === 'rollbackFailed') return 'bad';
  if (status === 'failed' || status === 'rolledBack') return 'warn';
  return 'neutral';
}

const FINAL: AdminStepState[] = ['created', 'updated', 'failed', 'rolledBack', 'rollbackFailed'];
export const isFinal = (status: AdminStepState) => FINAL.includes(status);
const isSuccess = (status: AdminStepState) => status === 'created' || status === 'updated';

// The run's title: the admin user and the one host, or how many hosts run.
export function runTitle(username: string, hostNames: string[]): string {
  const where = hostNames.length === 1 ? hostNames[0] : `${hostNames.length} hosts`;
  return `Setting up ${username.trim()} on ${where}`;
}

// The line above the table while the run goes on. The engine lists every
// host as waiting first, so until then the total is not known.
export function workingLine(results: AdminSetupResult[]): string {
  const finished = results.filter((r) => isFinal(r.status)).length;
  return `Working… ${finished} of ${results.length > 0 ? results.length : '?'} done`;
}

// How a finished run went; `listed` adds where the new account is found,
// which the dialog says and the toast after a hidden run leaves out.
export function runSummary(results: AdminSetupResult[], listed: boolean): { text: string; ok: boolean } {
  const ok = results.filter((r) => isSuccess(r.status)).length;
  const failed = results.length - ok;
  if (failed === 0) {
    const text = `Admin account ready on ${ok} ${ok === 1 ? 'host' : 'hosts'}.`;
    return { text: listed ? `${text} It is listed in each host's accounts.` : text, ok: true };
  }
  return { text: `Admin account ready on ${ok} of ${results.length} hosts; ${failed} failed.`, ok: false };
}

// One row per host, the latest record winning; a final record is never
// replaced by a later working one.
export function mergeResult(rows: AdminSetupResult[], next: AdminSetupResult): AdminSetupResult[] {
  const at = rows.findIndex((r) => r.hostId === next.hostId);
  if (at < 0) return [...rows, next];
  const current = rows[at];
  if (current && isFinal(current.status) && !isFinal(next.status)) return rows;
  return rows.map((r, i) => (i === at ? next : r));
}

// The hosts the run is started for: those the preview found no fault with.
export const startable = (hosts: AdminSetupPreview[]) => hosts.filter((h) => h.error === null);

export const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
export const sentence = (text: string) => (/[.!?]$/.test(text) ? text : `${upperFirst(text)}.`);

// The form's opening sentence. It names what the setup is for: the one
// host, the group it was opened from (with how many hosts that covers), or
// just the count of chosen hosts.
export function adminIntro(hostNames: string[], groupName: string | null, windowsCount: number): string {
  const n = hostNames.length;
  const allWindows = n > 0 && windowsCount === n;
  const counted = `${n} ${allWindows ? 'Windows ' : ''}${n === 1 ? 'host' : 'hosts'}`;
  const target = groupName !== null ? `${groupName} (${counted})` : n === 1 ? hostNames[0] : `${n} hosts`;
  return allWindows
    ? `Creates a local user with its own SSH key on ${target}, adds it to Administrators, proves it with a new login, then adds it to the host's accounts. You see every command before it runs.`
    : `Creates a user with its own SSH key and a sudo rule on ${target}, proves it with a new login, then adds it to the host's accounts. You see every command before it runs.`;
}

export const DEFAULT_ADMIN_USER = 'qor-admin';

// The admin user name's rules, applied to the trimmed name; the first one
// that fails is the one reported. The engine checks the same rules.
export function adminNameError(name: string): string | null {
  const n = name.trim();
  if (n === '') return 'Enter a user name.';
  if (n.length > 32) return 'Use 32 characters at most.';
  if (n === 'root') return 'Root cannot be set up as an admin account.';
  if (!/^[a-z_]/.test(n)) return 'Start with a lower-case letter or _.';
  if (!/^[a-z0-9_-]+$/.test(n)) return 'Use lower-case letters, digits, _ and - only.';
  return null;
}

// What the account the setup acts as must be able to do; hosts that lack
// the chosen account come first, since they are left out.
export function actAsHint(skippedHint: string | null, allWindows: boolean): string {
  if (skippedHint) return skippedHint;
  return allWindows
    ? 'An administrator account on the host: Windows has no sudo, so the setup runs with this account\'s own rights.'
    : 'An account that can already use sudo. Its stored password is used for sudo; otherwise you are asked.';
}

// Said when Windows hosts stand among others: they only take the full rule.
export function mixedWindowsNote(windowsCount: number, hostCount: number): string | null {
  if (windowsCount === 0 || windowsCount === hostCount) return null;
  const which = windowsCount === 1 ? '1 of these hosts runs Windows' : `${windowsCount} of these hosts run Windows`;
  return `${which}, which takes Full only (membership of Administrators). With Restricted, Windows hosts are skipped.`;
}

export function fullRuleWarning(hostNames: string[], allWindows: boolean): string {
  const where = hostNames.length === 1 ? hostNames[0] : 'each host';
  return `The key for a full admin account is kept in your vault and is effectively ${allWindows ? 'an administrator' : 'root'} on ${where}. Anyone who can unlock the vault can do anything there.`;
}

export const RUNNER_LABEL: Record<AdminSetupStep['runner'], string> = {
  account: 'as the account',
  root: 'as root (sudo)',
  adminUser: 'as the new user',
};

export function previewLead(hostCount: number): string {
  return `These commands run on ${hostCount === 1 ? 'the host' : 'each host'} in this order. Nothing has been changed yet.`;
}

export function skippedHostsLine(hosts: AdminSetupPreview[]): string | null {
  const failing = hosts.filter((h) => h.error !== null).length;
  if (failing === 0) return null;
  return failing === 1 ? '1 host cannot be set up and will be skipped.' : `${failing} hosts cannot be set up and will be skipped.`;
}

// A host's folding head: who the setup acts as, then its step count or why
// it cannot be set up.
export function previewHostTitle(host: AdminSetupPreview): string {
  const head = `${host.hostName} as ${host.actingUsername || '?'}`;
  if (host.error !== null) return `${head} · cannot be set up`;
  return `${head}, ${host.steps.length} ${host.steps.length === 1 ? 'step' : 'steps'}`;
}

// The run button of the preview with its tooltip; `ready` counts the hosts
// the preview found no fault with, out of `hostCount` previewed.
export function runButton(ready: number, hostCount: number, rule: AdminRule): { label: string; title: string } {
  if (ready === 0) return { label: hostCount > 1 ? `Run on ${ready} hosts` : 'Run these commands', title: 'None of these hosts can be set up.' };
  const several = hostCount > 1;
  const rights = rule === 'full' ? 'The admin user gets full rights: its key can do anything there.' : 'The admin user gets the restricted sudo rule.';
  return {
    label: several ? `Run on ${ready} hosts` : 'Run these commands',
    title: `Runs these commands on ${several ? `${ready} hosts` : 'the host'} now, some as root. ${rights}`,
  };
}
