// The words and checks of the backup views: counts, passphrase strength and
// rules, the export's categories, the file card, the preview's choices and
// texts, the report and the automatic backups' status lines.

import { describe, expect, it } from 'vitest';

import {
  categoryBlocked,
  countsText,
  exportFileName,
  exportedCategories,
  exportedText,
  fileCardLines,
  initialTicks,
  keepValue,
  kindRows,
  mergeDecisions,
  passphraseProblem,
  passphraseStrength,
  replaceConfirmText,
  replaceDeletesText,
  reportText,
  setAllChoices,
  statusLines,
  weakButLongEnough,
} from './backup_rules';
import type { BackupCounts, BackupInfo, BackupStatus, ImportConflict, ImportPreview } from './types';

const ZERO: BackupCounts = {
  groups: 0, hosts: 0, accounts: 0, credentials: 0, keyDeployments: 0, knownHosts: 0, profiles: 0, highlightSets: 0,
  clips: 0, dashboards: 0, forwards: 0, syncPairs: 0, settings: 0, activity: 0, workspaces: 0,
};
const counts = (change: Partial<BackupCounts>): BackupCounts => ({ ...ZERO, ...change });

describe('counts text', () => {
  it.each([
    ['nothing', ZERO, ''],
    ['one item stands alone', counts({ hosts: 1 }), '1 host'],
    ['settings only', counts({ settings: 1 }), 'app settings'],
    ['two joined by and', counts({ groups: 2, hosts: 3 }), '3 hosts and 2 groups'],
    [
      'every section in order, settings last',
      counts({ workspaces: 1, activity: 2, syncPairs: 1, forwards: 2, dashboards: 1, clips: 3, highlightSets: 1, profiles: 2,
        knownHosts: 1, keyDeployments: 2, credentials: 1, accounts: 4, groups: 1, hosts: 1, settings: 1 }),
      '1 host, 1 group, 4 accounts, 1 credential, 2 key installation records, 1 host key, 2 profiles, 1 highlight set, ' +
        '3 clips, 1 dashboard, 2 port forwards, 1 sync pair, 2 activity entries, 1 workspace and app settings',
    ],
  ])('%s', (_case, given, text) => {
    expect(countsText(given)).toBe(text);
  });
});

describe('passphrase strength', () => {
  it.each([
    // text, bits, level, meter text, hint
    ['', 0, 'Weak', 'At least 8 characters', 'Use at least 8 characters.'],
    // Eight equal characters: seven runs leave little.
    ['aaaaaaaa', 13, 'Weak', 'Weak · about 13 bits', 'Longer is better: try four or five unrelated words.'],
    // A straight run counts as little as one repeated character.
    ['abcdefgh', 13, 'Weak', 'Weak · about 13 bits', 'Longer is better: try four or five unrelated words.'],
    ['Tr0ub4dor', 54, 'Fair', 'Fair · about 54 bits', 'Longer is better: try four or five unrelated words.'],
    ['horse staple cloud violin', 112, 'Strong', 'Strong · about 112 bits', null],
    // A common word caps the estimate whatever the length.
    ['MyPassword-is-long-and-odd-2024!', 28, 'Weak', 'Weak · about 28 bits', 'Avoid common words like “password”.'],
    ['short', 24, 'Weak', 'Weak · about 24 bits', 'Use at least 8 characters.'],
  ])('%j', (text, bits, level, meterText, hint) => {
    const strength = passphraseStrength(text);
    expect([strength.bits, strength.level, strength.text, strength.hint]).toEqual([bits, level, meterText, hint]);
  });

  it('fills the meter by bits, at least a sliver once something is typed', () => {
    expect(passphraseStrength('').percent).toBe(0);
    expect(passphraseStrength('a').percent).toBe(6);
    expect(passphraseStrength('horse staple cloud violin').percent).toBe(100);
  });

  it('counts characters as code points', () => {
    // Eight emoji of two UTF-16 units each are eight characters, all "other".
    const text = '😀🎉🚀🌍🔥💡📦🎯';
    expect(passphraseStrength(text).hint).not.toBe('Use at least 8 characters.');
    expect(passphraseProblem(text, text, true)).toBeNull();
    expect(passphraseProblem('😀🎉🚀🌍', '😀🎉🚀🌍', true)).toBe('Use a passphrase of at least 8 characters.');
  });
});

describe('passphrase rules', () => {
  const strong = 'horse staple cloud violin';
  it.each([
    ['too short', 'short', 'short', false, 'Use a passphrase of at least 8 characters.'],
    ['boxes differ', strong, `${strong}x`, false, 'The passphrases do not match.'],
    ['weak, not confirmed', 'aaaaaaaa', 'aaaaaaaa', false, 'This passphrase is weak. Choose a stronger one, or confirm that you want to use it.'],
    ['weak, confirmed', 'aaaaaaaa', 'aaaaaaaa', true, null],
    ['strong', strong, strong, false, null],
  ])('%s', (_case, passphrase, repeat, weakAccepted, problem) => {
    expect(passphraseProblem(passphrase, repeat, weakAccepted)).toBe(problem);
  });

  it('offers the weak confirmation only from 8 characters on, and only when weak', () => {
    expect([weakButLongEnough('aaaa'), weakButLongEnough('aaaaaaaa'), weakButLongEnough(strong)]).toEqual([false, true, false]);
  });
});

describe('export categories', () => {
  it('starts with everything but the activity log', () => {
    expect(exportedCategories(initialTicks(), false)).toEqual([
      'hosts', 'credentials', 'knownHosts', 'profiles', 'clips', 'dashboards', 'forwards', 'syncPairs', 'settings', 'workspaces',
    ]);
  });

  it('leaves credentials out of a plain file and brings them back with the passphrase', () => {
    const ticks = initialTicks();
    expect(categoryBlocked('credentials', ticks, true)).toBe(true);
    expect(exportedCategories(ticks, true)).not.toContain('credentials');
    expect(exportedCategories(ticks, false)).toContain('credentials');
    expect(exportedCategories({ ...ticks, credentials: false }, false)).not.toContain('credentials');
  });

  it('exports no forwards and no sync pairs without hosts', () => {
    const ticks = { ...initialTicks(), hosts: false };
    expect(exportedCategories(ticks, false)).toEqual(['credentials', 'knownHosts', 'profiles', 'clips', 'dashboards', 'settings', 'workspaces']);
    expect(exportedCategories({ ...ticks, hosts: true }, false)).toContain('forwards');
  });

  it('names the file by the local date and says what was saved', () => {
    expect(exportFileName(new Date(2026, 0, 5, 23, 59))).toBe('qor-export-2026-01-05.qor');
    expect(exportedText(counts({ hosts: 2, settings: 1 }), '/b/x.qor', false)).toBe('Saved 2 hosts and app settings to /b/x.qor.');
    expect(exportedText(ZERO, '/b/x.qor', true)).toBe('Saved an empty backup to /b/x.qor, without passwords or keys.');
  });
});

describe('the file card', () => {
  const info: BackupInfo = {
    path: '/b/x.qor', formatVersion: 3, createdAt: Date.UTC(2026, 4, 1, 10, 0), appVersion: '0.8.1', encrypted: true,
    secretsIncluded: true, categories: ['hosts', 'knownHosts', 'settings'], automatic: false,
  };
  it.each([
    ['an encrypted export with secrets', info, 'Export', 'Encrypted, with passwords and keys.'],
    ['an encrypted automatic backup', { ...info, automatic: true, secretsIncluded: false }, 'Automatic backup', 'Encrypted.'],
    ['a plain file', { ...info, encrypted: false, secretsIncluded: false }, 'Export', 'Not encrypted: it holds no passwords or keys.'],
  ])('%s', (_case, given, made, protection) => {
    const [path, madeLine, protectionLine, holds] = fileCardLines(given);
    expect(path).toBe('/b/x.qor');
    expect(madeLine).toBe(`${made} from ${new Date(given.createdAt).toLocaleString()}, Qorvane 0.8.1.`);
    expect(protectionLine).toBe(protection);
    // Labels after the first read on in lower case.
    expect(holds).toBe('Holds: Hosts and groups, known host keys, app settings.');
  });
});

const item = (kind: ImportConflict['kind'], id: string, status: ImportConflict['status'], keepBoth = true): ImportConflict => ({
  kind, id, name: id, detail: null, status, existingName: status === 'new' ? null : id, differences: status === 'conflict' ? ['Address'] : [], keepBoth,
});

describe('preview choices', () => {
  const items = [
    item('host', 'h1', 'conflict'),
    item('group', 'g1', 'new'),
    item('host', 'h2', 'same'),
    item('settings', 'settings', 'conflict', false),
    item('host', 'h3', 'conflict'),
  ];

  it('tables the kinds in the order they first appear', () => {
    expect(kindRows(items)).toEqual([
      { kind: 'host', new: 0, same: 1, conflict: 2 },
      { kind: 'group', new: 1, same: 0, conflict: 0 },
      { kind: 'settings', new: 0, same: 0, conflict: 1 },
    ]);
  });

  it('sends one decision per differing entry, skip where nothing was chosen', () => {
    expect(mergeDecisions(items, { 'host:h3': 'replace', 'group:g1': 'replace' })).toEqual([
      { kind: 'host', id: 'h1', choice: 'skip' },
      { kind: 'settings', id: 'settings', choice: 'skip' },
      { kind: 'host', id: 'h3', choice: 'replace' },
    ]);
  });

  it.each([
    ['keepBoth', { 'host:h1': 'keepBoth', 'settings:settings': 'skip', 'host:h3': 'keepBoth' }],
    ['replace', { 'host:h1': 'replace', 'settings:settings': 'replace', 'host:h3': 'replace' }],
    ['skip', { 'host:h1': 'skip', 'settings:settings': 'skip', 'host:h3': 'skip' }],
  ] as const)('sets all to %s, keeping both only where that can be', (choice, expected) => {
    expect(setAllChoices(items, choice)).toEqual(expected);
  });
});

describe('replace texts', () => {
  const preview = (replaceDeletes: BackupCounts, settings: number): ImportPreview => ({
    file: {} as BackupInfo, counts: counts({ settings }), items: [], replaceDeletes, notes: [],
  });
  it.each([
    [
      'hosts and settings',
      preview(counts({ hosts: 2, groups: 1, settings: 1 }), 1),
      'Deleted first: 2 hosts and 1 group. Your app settings are replaced. The activity log is kept and added to.',
      'This deletes 2 hosts and 1 group from Qorvane and replaces your app settings, then imports the backup.',
    ],
    [
      'settings only',
      preview(counts({ settings: 1 }), 1),
      'Deleted first: nothing. Your app settings are replaced. The activity log is kept and added to.',
      'Nothing is deleted, but your app settings, then imports the backup.',
    ],
    [
      'nothing at all',
      preview(ZERO, 0),
      'Deleted first: nothing. The activity log is kept and added to.',
      'Nothing is deleted, then imports the backup.',
    ],
  ])('%s', (_case, given, deletes, confirm) => {
    expect(replaceDeletesText(given)).toBe(deletes);
    expect(replaceConfirmText(given)).toBe(`${confirm} This cannot be undone: export a backup first if you might want them back.`);
  });
});

describe('the import report', () => {
  const outcome = { added: counts({ hosts: 2 }), replaced: counts({ groups: 1 }), unchanged: 4, deleted: counts({ clips: 3 }), skipped: [] };
  it.each([
    ['an import', outcome, false, 'Import finished. Added 2 hosts. Replaced 1 group. Deleted 3 clips first. 4 unchanged.'],
    ['a restore leaves out what was deleted', outcome, true, 'Restore finished. Added 2 hosts. Replaced 1 group. 4 unchanged.'],
    ['nothing new', { ...outcome, added: ZERO, replaced: ZERO, deleted: ZERO, unchanged: 0 }, false, 'Import finished. Nothing new was added.'],
  ])('%s', (_case, given, restore, text) => {
    expect(reportText(given, restore)).toBe(text);
  });
});

describe('automatic backups', () => {
  const now = Date.UTC(2026, 4, 1, 12, 0);
  const status: BackupStatus = {
    schedule: { enabled: true, folder: '/b', frequency: 'daily', keep: 7 }, passphraseSet: true, lastBackupAt: null,
    lastBackupPath: null, lastError: null, lastErrorAt: null, nextDueAt: now + 3_600_000, running: false,
  };
  const time = (at: number) => new Date(at).toLocaleString(undefined, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });

  it.each([
    ['running', { running: true }, 'Running now…'],
    ['on without a due time', { nextDueAt: null }, 'Waiting for a folder and passphrase'],
    ['off', { nextDueAt: null, schedule: { ...status.schedule, enabled: false } }, 'Off'],
    ['due within 15 seconds', { nextDueAt: now + 15_000 }, 'Due now'],
    ['overdue', { nextDueAt: now - 60_000 }, 'Due now'],
    ['later', {}, time(now + 3_600_000)],
  ])('next: %s', (_case, change, next) => {
    expect(statusLines({ ...status, ...change }, now).next).toBe(next);
  });

  it('shows the last backup and the last error with its time', () => {
    const lines = statusLines({ ...status, lastBackupAt: now - 1000, lastBackupPath: '/b/q.qor', lastError: 'disk full', lastErrorAt: now }, now);
    expect(lines.last).toBe(`${time(now - 1000)}, /b/q.qor`);
    expect(lines.error).toBe(`Disk full (${time(now)})`);
    expect(statusLines(status, now)).toMatchObject({ last: 'None yet', error: null });
  });

  it.each([
    ['0', null],
    ['101', null],
    ['7', null],
    ['3.5', null],
    ['abc', null],
    ['', null],
    [' 12 ', 12],
    ['100', 100],
    ['1', 1],
  ])('keep %j gives %j', (text, keep) => {
    expect(keepValue(text, 7)).toBe(keep);
  });
});
