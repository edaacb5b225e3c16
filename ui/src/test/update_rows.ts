// Host update rows as the engine sends them, for the update views' tests.

import type { HostUpdatesRow, UpdatesSummary } from '../updates/types';

const from = { kind: 'default' } as const;
const settings = {
  mode: 'notify', checkIntervalHours: 24, window: null, reboot: 'notify', rebootTimeoutMins: 10, healthCheck: null, rolling: false,
  from: { mode: from, checkIntervalHours: from, window: from, reboot: from, rebootTimeoutMins: from, healthCheck: from, rolling: from },
} as const;

export function updateRow(hostId: string, change: Partial<HostUpdatesRow> = {}): HostUpdatesRow {
  return {
    hostId, hostName: hostId, groupId: null, account: { accountId: 'a', label: 'admin', username: 'root' }, problem: null, manager: 'apt',
    os: 'Debian 12', status: null, baseUpdate: null, settings: { ...settings, from: { ...settings.from } }, nextWindowMs: null, inWindow: false,
    nextCheckMs: null, notice: null, checking: false, running: null, lastRun: null, ...change,
  };
}

export const updatesStatus = (change: Partial<UpdatesSummary> = {}): UpdatesSummary => ({
  total: 0, security: 0, rebootRequired: false, checkedAtMs: 1, error: null, ...change,
});
