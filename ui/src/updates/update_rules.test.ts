// The texts and choices of the update views: windows, typed times, the
// summaries and last runs, attention, the tab's filter and order.

import { describe, expect, it } from 'vitest';

import type { Group, Host } from '../base/api/types';
import { updateRow as row, updatesStatus as status } from '../test/update_rows';
import type { HostUpdateRun, HostUpdatesRow, Weekday } from './types';
import {
  checkResultMessage,
  daysText,
  inheritLabel,
  lastRunText,
  needsAttention,
  sectionRowText,
  shownRows,
  statusLine,
  summaryText,
  typedWindow,
  windowText,
} from './update_rules';

const run = (change: Partial<HostUpdateRun>): HostUpdateRun => ({
  runId: 'r', status: 'succeeded', installed: true, rebooted: false, finishedAtMs: 1, message: null, automatic: false, ...change,
});

describe('window text', () => {
  it.each<[Weekday[], string]>([
    [['mon', 'tue', 'wed', 'thu', 'fri'], 'Mon–Fri'],
    [['mon', 'tue'], 'Mon, Tue'],
    [['sat', 'sun', 'mon'], 'Mon, Sat, Sun'],
    [['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'], 'Every day'],
    [['wed', 'mon', 'tue'], 'Mon–Wed'],
    [['mon', 'wed', 'fri'], 'Mon, Wed, Fri'],
  ])('%j reads %s', (days, text) => {
    expect(daysText(days)).toBe(text);
  });

  it('adds the times and says when there is none', () => {
    expect(windowText({ days: ['sat'], startMinute: 120, endMinute: 300 })).toBe('Sat 02:00–05:00');
    expect(windowText({ days: [], startMinute: 0, endMinute: 0 })).toBe('No window');
    expect(windowText(null)).toBe('No window');
  });
});

describe('a typed window', () => {
  it.each([
    ['22:00', '02:00', { days: ['mon', 'sat'], startMinute: 1320, endMinute: 120 }],
    ['2:05', '05:00', { days: ['mon', 'sat'], startMinute: 125, endMinute: 300 }],
    ['24:00', '05:00', "Enter the window's times as HH:MM, for example 02:00."],
    ['2:5', '05:00', "Enter the window's times as HH:MM, for example 02:00."],
    ['02:00', '05:60', "Enter the window's times as HH:MM, for example 02:00."],
  ])('from %s to %s', (start, end, expected) => {
    // Days come back in weekday order whatever order they were chosen in.
    expect(typedWindow(['sat', 'mon'], start, end)).toEqual(expected);
  });

  it('needs a day', () => {
    expect(typedWindow([], '02:00', '05:00')).toBe('Choose at least one day for the window, or choose No window.');
  });
});

describe('summaries', () => {
  it.each([
    [0, 0, 'Up to date'],
    [1, 0, '1 update'],
    [4, null, '4 updates'],
    [4, 2, '4 updates (2 security)'],
  ])('%i updates, %s security', (total, security, text) => {
    expect(summaryText(total, security)).toBe(text);
  });

  it.each<[Partial<HostUpdateRun>, string]>([
    [{ installed: true, rebooted: true }, 'Updated and rebooted 5 min ago'],
    [{ installed: true, rebooted: false, automatic: true }, 'Updated (automatic) 5 min ago'],
    [{ installed: false, rebooted: true }, 'Rebooted 5 min ago'],
    [{ status: 'running', automatic: true }, 'Updating (automatic)'],
    [{ status: 'failed', installed: false, rebooted: false }, 'Update failed'],
    [{ status: 'failed', installed: true, rebooted: false }, 'Reboot failed'],
    [{ status: 'stopped' }, 'Not run: the rolling run stopped'],
    [{ status: 'cancelled' }, 'Cancelled'],
    [{ status: 'interrupted' }, 'Interrupted: the app closed during the run'],
  ])('last run %j', (change, text) => {
    expect(lastRunText(run(change), () => '5 min ago')).toBe(text);
  });

  it.each<[string, HostUpdatesRow[], [string, string]]>([
    ['one good', [row('web', { status: status({ total: 3, security: 1, rebootRequired: true }) })], ['info', 'web: 3 updates (1 security), needs a reboot.']],
    ['one up to date', [row('web', { status: status() })], ['info', 'web: Up to date.']],
    ['one failed', [row('web', { status: status({ error: 'sudo: a password is required' }) })], ['error', 'Could not check web: sudo: a password is required']],
    ['several', [row('a', { status: status() }), row('b', { status: status() })], ['info', 'Checked 2 hosts.']],
    ['several, one failed', [row('a', { status: status() }), row('b', { status: status({ error: 'x' }) })], ['warning', 'Checked 2 hosts; 1 could not be checked.']],
    ['none', [], ['info', 'Checked 0 hosts.']],
  ])('after a check: %s', (_name, rows, expected) => {
    expect(checkResultMessage(rows)).toEqual(expected);
  });
});

describe('attention', () => {
  it.each<[string, Partial<HostUpdatesRow>, boolean]>([
    ['never checked', {}, false],
    ['up to date', { status: status() }, false],
    ['no admin account', { problem: 'noAdminAccount' }, true],
    ['a failed check', { status: status({ error: 'x' }) }, true],
    ['a needed reboot', { status: status({ rebootRequired: true }) }, true],
    ['any update', { status: status({ total: 1, security: 0 }) }, true],
    ['a failed run', { status: status(), lastRun: run({ status: 'failed' }) }, true],
    ['an interrupted run', { status: status(), lastRun: run({ status: 'interrupted' }) }, true],
    ['a cancelled run', { status: status(), lastRun: run({ status: 'cancelled' }) }, false],
  ])('%s: %s', (_name, change, expected) => {
    expect(needsAttention(row('h', change))).toBe(expected);
  });

  it('sums up a set of rows for the sidebar and the tab', () => {
    const rows = [
      row('a', { status: status({ total: 2, security: 1 }) }),
      row('b', { status: status({ total: 1, security: 0, rebootRequired: true }) }),
      row('c', { problem: 'noAdminAccount' }),
    ];
    expect(sectionRowText(rows)).toBe('2 hosts with updates, 1 with security updates');
    expect(sectionRowText([rows[2]!])).toBe('1 needs attention');
    expect(sectionRowText([rows[2]!, row('e', { problem: 'noAdminAccount' })])).toBe('2 need attention');
    expect(sectionRowText([rows[1]!])).toBe('1 host with updates');
    expect(sectionRowText([row('d', { status: status() })])).toBe('nothing waiting');
    expect(statusLine(rows)).toBe('2 with updates · 1 needs a reboot · 1 without an admin account');
    expect(statusLine([rows[0]!])).toBe('1 with updates · 0 need a reboot');
  });
});

describe('the tab’s rows', () => {
  const groups = [
    { id: 'g1', parentId: null, name: 'Prod' },
    { id: 'g2', parentId: 'g1', name: 'Web' },
    { id: 'g3', parentId: null, name: 'Lab' },
  ] as unknown as Group[];
  const host = (id: string, name: string, groupId: string | null) => ({ id, name, groupId }) as unknown as Host;
  const hosts = [host('h1', 'zeta', 'g2'), host('h2', 'alpha', 'g2'), host('h3', 'beta', 'g3'), host('h4', 'gamma', null)];
  const infos = Object.fromEntries(['h1', 'h2', 'h3', 'h4', 'gone'].map((id) => [id, row(id, { os: id === 'h3' ? 'FreeBSD 14' : 'Debian 12' })]));
  const ids = (list: ReturnType<typeof shownRows>) => list.map((r) => r.row.hostId);
  const all = { view: null, attentionOnly: false, query: '' };

  it('lists existing hosts by group path, then name, with the host’s current name', () => {
    const rows = shownRows(infos, hosts, groups, all);
    expect(ids(rows)).toEqual(['h4', 'h3', 'h2', 'h1']);
    expect(rows.map((r) => r.path)).toEqual(['', 'Lab', 'Prod / Web', 'Prod / Web']);
    expect(rows[2]!.row.hostName).toBe('alpha');
  });

  it.each([
    ['web', ['h2', 'h1']],
    ['PROD /', ['h2', 'h1']],
    ['freebsd', ['h3']],
    ['alp', ['h2']],
    ['nothing', []],
  ])('filters by name, group path or system: %s', (query, expected) => {
    expect(ids(shownRows(infos, hosts, groups, { ...all, query }))).toEqual(expected);
  });

  it('keeps to a view’s hosts and the hosts its groups hold now', () => {
    const view = { id: 'v', name: 'Prod', hostIds: ['h4'], groupIds: ['g1'] };
    expect(ids(shownRows(infos, hosts, groups, { ...all, view }))).toEqual(['h4', 'h2', 'h1']);
    const later = [...hosts, host('h5', 'delta', 'g2')];
    expect(ids(shownRows({ ...infos, h5: row('h5') }, later, groups, { ...all, view }))).toEqual(['h4', 'h2', 'h5', 'h1']);
  });

  it('keeps to hosts that need attention when asked', () => {
    const marked = { ...infos, h3: row('h3', { problem: 'noAdminAccount' }) };
    expect(ids(shownRows(marked, hosts, groups, { ...all, attentionOnly: true }))).toEqual(['h3']);
  });
});

describe('inherited settings', () => {
  const names = (id: string) => ({ g1: 'Prod' })[id];
  it.each([
    [{ kind: 'default' } as const, 'Inherit: Daily (default)'],
    [{ kind: 'group', id: 'g1' } as const, 'Inherit: Daily (inherited from Prod)'],
    [{ kind: 'own' } as const, 'Inherit: Daily (set here)'],
  ])('names where a value comes from: %j', (source, text) => {
    expect(inheritLabel('Daily', source, names)).toBe(text);
  });
});
