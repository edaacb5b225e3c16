import { describe, expect, it } from 'vitest';

import { numberOutcome } from '../base/ui/number_field';
import { deleteCredentialText, importReportText, newPasswordError, shortFingerprint } from './settings_dialog';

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

describe('fingerprints in tables', () => {
  it.each([
    ['SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s', 'SHA256:uNiVztksCs…Cvj3tD2s'],
    ['MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48', 'MD5:16:27:ac:a…df:a6:48'],
    ['SHA256:short', 'SHA256:short'],
    ['no-prefix-but-a-rather-long-value-here', 'no-prefix-…lue-here'],
  ])('%s is shown as %s', (full, shown) => {
    expect(shortFingerprint(full)).toBe(shown);
  });
});

describe('number fields', () => {
  const refuse = { refuse: 'Keepalive interval (seconds) must be between 0 and 3600.' };
  it.each([
    ['45', 30, { save: 45 }],
    ['44.6', 30, { save: 45 }],
    [' 0 ', 30, { save: 0 }],
    ['3600', 30, { save: 3600 }],
    ['30', 30, { keep: true }],
    ['30.2', 30, { keep: true }],
    ['3601', 30, refuse],
    ['-1', 30, refuse],
    ['', 30, refuse],
    ['12a', 30, refuse],
    ['Infinity', 30, refuse],
  ])('"%s" over a stored %s', (text, stored, outcome) => {
    expect(numberOutcome(text, stored, 'Keepalive interval (seconds)', 0, 3600)).toEqual(outcome);
  });
});
