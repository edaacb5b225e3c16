import { describe, expect, it } from 'vitest';

import { adminIntro, isWindowsSample, mergeResult, sentence, startable } from './admin_rules';
import type { AdminSetupPreview, AdminSetupResult } from './types';

const result = (hostId: string, status: AdminSetupResult['status'], message: string | null = null): AdminSetupResult => ({
  hostId,
  hostName: hostId,
  accountId: null,
  actingUsername: 'ops',
  adminUsername: 'qadmin',
  status,
  message,
  log: [],
  adminAccountId: null,
  credentialId: null,
});

describe('admin rules', () => {
  const SUDO = (target: string) =>
    `Creates a user with its own SSH key and a sudo rule on ${target}, proves it with a new login, then adds it to the host's accounts. You see every command before it runs.`;
  const WINDOWS = (target: string) =>
    `Creates a local user with its own SSH key on ${target}, adds it to Administrators, proves it with a new login, then adds it to the host's accounts. You see every command before it runs.`;
  it.each<[string, string[], string | null, number, string]>([
    ['one host', ['web1'], null, 0, SUDO('web1')],
    ['one Windows host', ['win1'], null, 1, WINDOWS('win1')],
    ['hosts chosen one by one', ['web1', 'db1', 'win1'], null, 1, SUDO('3 hosts')],
    ['hosts chosen one by one, all Windows', ['win1', 'win2'], null, 2, WINDOWS('2 hosts')],
    ['a group', ['web1', 'db1'], 'Production', 0, SUDO('Production (2 hosts)')],
    ['a group with some Windows hosts', ['web1', 'win1'], 'Production', 1, SUDO('Production (2 hosts)')],
    ['a group of Windows hosts', ['win1', 'win2'], 'Office', 2, WINDOWS('Office (2 Windows hosts)')],
    ['a group of one host', ['db1'], 'Databases', 0, SUDO('Databases (1 host)')],
  ])('introduces the setup of %s', (_case, names, group, windows, intro) => {
    expect(adminIntro(names, group, windows)).toBe(intro);
  });

  it.each([
    [{ os: 'Windows Server 2022' }, true],
    [{ os: 'windows' }, true],
    [{ os: 'Linux' }, false],
    [{ os: null }, false],
    [null, false],
  ])('counts %j as Windows: %s', (sample, windows) => expect(isWindowsSample(sample)).toBe(windows));

  it('keeps one row per host and never lets a working record replace a final one', () => {
    let rows = mergeResult([], result('h1', 'waiting'));
    rows = mergeResult(rows, result('h2', 'waiting'));
    rows = mergeResult(rows, result('h1', 'working', 'Getting root with sudo'));
    expect(rows.map((r) => [r.hostId, r.status])).toEqual([['h1', 'working'], ['h2', 'waiting']]);
    rows = mergeResult(rows, result('h1', 'rolledBack', 'undone'));
    rows = mergeResult(rows, result('h1', 'working', 'late'));
    expect(rows[0]?.status).toBe('rolledBack');
  });

  it('starts the run only for hosts the preview accepted', () => {
    const preview = (hostId: string, error: string | null) => ({ hostId, error }) as AdminSetupPreview;
    expect(startable([preview('a', null), preview('b', 'There is no user named x on this host')]).map((h) => h.hostId)).toEqual(['a']);
    expect(sentence('sudo works')).toBe('Sudo works.');
    expect(sentence('Done.')).toBe('Done.');
  });
});
