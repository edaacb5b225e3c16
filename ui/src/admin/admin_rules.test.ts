import { describe, expect, it } from 'vitest';

import { isWindowsSample, mergeResult, sentence, startable } from './admin_rules';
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
