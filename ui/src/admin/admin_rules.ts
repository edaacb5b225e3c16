// The pure rules of the admin setup view: which hosts count as Windows,
// what a result's status is called, how progress records merge, and what
// the form says it sets up.

import type { AdminSetupPreview, AdminSetupResult, AdminStepState } from './types';

export { isWindowsSample } from '../metrics';

export const STATUS_LABEL: Record<AdminStepState, string> = {
  waiting: 'Waiting',
  working: 'Working',
  created: 'Created',
  updated: 'Updated',
  failed: 'Failed',
  rolledBack: 'Undone',
  rollbackFailed: 'Undo failed',
};

export function resultTone(status: AdminStepState): 'good' | 'bad' | 'warn' | 'neutral' {
  if (status === 'created' || status === 'updated') return 'good';
  if (status === 'rollbackFailed') return 'bad';
  if (status === 'failed' || status === 'rolledBack') return 'warn';
  return 'neutral';
}

const FINAL: AdminStepState[] = ['created', 'updated', 'failed', 'rolledBack', 'rollbackFailed'];
export const isFinal = (status: AdminStepState) => FINAL.includes(status);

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
