import { describe, expect, it } from 'vitest';

import { deleteCredentialText, importReportText, newPasswordError } from './settings_dialog';

describe('settings texts', () => {
  it.each([
    ['short', 'short', 'The new password must be at least 8 characters.'],
    ['longenough', 'different', 'The new passwords do not match.'],
    ['longenough', 'longenough', null],
  ])('new password "%s" / "%s"', (next, confirm, error) => {
    expect(newPasswordError(next, confirm)).toBe(error);
  });

  it.each([
    [0, 'Delete "db"? It is not used by any host, group or account.'],
    [1, '"db" is used by 1 host, group or account. They will be left without a credential and ask for a password when connecting.'],
    [3, '"db" is used by 3 hosts, groups or accounts. They will be left without a credential and ask for a password when connecting.'],
  ])('deleting a credential used %s times', (used, text) => {
    expect(deleteCredentialText('db', used)).toBe(text);
  });

  it('reports an import with only the non-zero parts and what was skipped', () => {
    expect(importReportText({ groupsCreated: 0, hostsCreated: 0, credentialsCreated: 0, knownHostsAdded: 4, skipped: ['line 7: bad key'] })).toEqual([
      'Import finished.',
      'Added 4 known host key(s).',
      'Skipped or left out (1):',
      'line 7: bad key',
    ]);
    expect(importReportText({ groupsCreated: 0, hostsCreated: 0, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] })[1]).toBe('Nothing new was added.');
  });
});
