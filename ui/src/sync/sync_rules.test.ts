// The words of folder sync's cards and reviews: a state's label and detail,
// relative times, a hold's banner, and the change list's groups and chips.

import { describe, expect, it } from 'vitest';

import { actionChips, cardState, deletionsText, groupActions, holdBanner, refusalField, relativeTime, syncNowBlock, type EditorField } from './sync_rules';
import type { SyncAction, SyncState } from './types';

describe('a card state', () => {
  it.each<[string, SyncState | undefined, boolean, string | null, [string, string, string | null]]>([
    ['no status yet', undefined, false, null, ['Starting', 'off', null]],
    ['no status yet, paused', undefined, true, null, ['Paused', 'off', null]],
    ['idle', { state: 'idle' }, false, null, ['Up to date', 'ok', null]],
    ['disabled', { state: 'disabled' }, false, null, ['Disabled', 'off', 'This pair is switched off; nothing is scanned or changed.']],
    ['paused, detail left to the banner', { state: 'paused' }, true, null, ['Paused', 'off', null]],
    ['scanning', { state: 'scanning' }, false, null, ['Scanning', 'busy', null]],
    ['applying', { state: 'applying', done: 3, total: 7 }, false, null, ['Applying 3 of 7', 'busy', null]],
    ['waiting', { state: 'waiting' }, false, null, ['Waiting for review', 'attention', null]],
    ['offline', { state: 'offline', message: 'connection refused' }, false, null,
      ['Offline, retrying', 'attention', 'Connection refused. Syncing retries automatically.']],
    ['error ending in a question mark', { state: 'error', message: 'disk full?' }, false, null, ['Error, retrying', 'bad', 'Disk full?']],
    ['error ending in a full stop', { state: 'error', message: 'Permission denied.' }, false, null, ['Error, retrying', 'bad', 'Permission denied.']],
    ['a scan retrying after an error', { state: 'scanning' }, false, 'Disk full.', ['Scanning', 'busy', 'Disk full. Retrying now…']],
  ])('%s', (_name, state, paused, retrying, [label, tone, detail]) => {
    const shown = cardState(state, paused, retrying);
    expect([shown.label, shown.tone, shown.detail]).toEqual([label, tone, detail]);
  });

  it.each<[string, boolean, SyncState | undefined, boolean, string | null]>([
    ['a disabled pair', false, { state: 'idle' }, false, 'This pair is disabled'],
    ['a scan in progress', true, { state: 'scanning' }, false, 'A run is in progress'],
    ['an apply in progress', true, { state: 'applying', done: 0, total: 1 }, true, 'A run is in progress'],
    ['all syncing paused', true, { state: 'paused' }, true, 'All syncing is paused; resume to sync'],
    ['an idle pair', true, { state: 'idle' }, false, null],
  ])('"Sync now" for %s', (_name, enabled, state, paused, title) => expect(syncNowBlock({ enabled }, state, paused)).toBe(title));
});

describe('relative times and deletions', () => {
  const now = 10 * 86_400_000;
  it.each<[number | null, string]>([
    [null, 'never'],
    [now - 44_000, 'just now'],
    [now - 45_000, '1 min ago'],
    [now - 59 * 60_000, '59 min ago'],
    [now - 3_600_000, '1 h ago'],
    [now - 23 * 3_600_000, '23 h ago'],
    [now - 86_400_000, 'yesterday'],
    [now - 3 * 86_400_000, '3 days ago'],
  ])('%s reads "%s"', (at, text) => expect(relativeTime(at, now)).toBe(text));

  it.each<['trash' | 'never' | 'delete', number, string]>([
    ['trash', 1, 'To the trash, kept 1 day'],
    ['trash', 30, 'To the trash, kept 30 days'],
    ['delete', 30, 'Deleted permanently'],
    ['never', 30, 'Never deleted'],
  ])('%s kept %i days', (deletions, trashRetentionDays, text) => expect(deletionsText({ deletions, trashRetentionDays })).toBe(text));
});

describe('a held plan', () => {
  it.each([
    [{ reason: 'firstRun' } as const, 4, 'First run: review before anything changes'],
    [{ reason: 'deleteLimit', deletes: 1, limit: 'more than 0 files' } as const, 1, 'Held: 1 deletion is more than 0 files'],
    [{ reason: 'deleteLimit', deletes: 25, limit: 'more than 20 files' } as const, 25, 'Held: 25 deletions is more than 20 files'],
    [{ reason: 'approval' } as const, 1, '1 change waiting for your approval'],
    [{ reason: 'approval' } as const, 2, '2 changes waiting for your approval'],
  ])('%o with %i changes is titled "%s"', (hold, n, title) => expect(holdBanner(hold, n).title).toBe(title));

  const action = (path: string, kind: SyncAction['kind']): SyncAction => ({ path, kind, size: 1 });
  const mixed = [action('b.txt', 'create'), action('z', 'rmdir'), action('a.txt', 'create'), action('old', 'delete'), action('n', 'conflict'), action('d', 'mkdir'), action('u', 'update')];

  it('groups changes in the review order, each sorted by path', () => {
    expect(groupActions(mixed, null, '').map((g) => [g.title, g.rows.map((r) => r.path)])).toEqual([
      ['Deleted on the source', ['old']],
      ['Changed on both sides', ['n']],
      ['Updated', ['u']],
      ['New files', ['a.txt', 'b.txt']],
      ['New folders', ['d']],
      ['Folders removed', ['z']],
    ]);
  });

  it.each<[string, SyncAction['kind'] | null, string, string[]]>([
    ['one kind', 'create', '', ['a.txt', 'b.txt']],
    ['a path, any kind', null, 'A.T', ['a.txt']],
    ['a kind and a path that do not meet', 'delete', 'a.txt', []],
  ])('filters by %s', (_name, kind, text, paths) => {
    expect(groupActions(mixed, kind, text).flatMap((g) => g.rows.map((r) => r.path))).toEqual(paths);
  });

  it('lists 400 of 1,000 new files and counts the rest', () => {
    const many = Array.from({ length: 1000 }, (_, i) => action(`f${String(i).padStart(4, '0')}`, 'create'));
    const [group] = groupActions(many, null, '');
    expect([group?.title, group?.rows.length, group?.rows[399]?.path, group?.more]).toEqual(['New files', 400, 'f0399', 600]);
  });

  it('offers a chip for all and one per present kind, singular and plural', () => {
    expect(actionChips([...mixed, action('c.txt', 'create'), action('old2', 'delete')]).map((c) => c.label)).toEqual([
      'All 9', '2 files deleted', '1 conflict', '1 file updated', '3 new files', '1 new folder', '1 folder removed',
    ]);
  });
});

describe('the editor field an engine refusal belongs to', () => {
  it.each<[string, string, EditorField | null]>([
    ['enter a name (up to 100 characters)', '/home/u/site', 'name'],
    ['choose both folders', '  ', 'local'],
    ['choose both folders', '/home/u/site', 'remote'],
    ['the local folder must be a full path', '/home/u/site', 'local'],
    ['mirroring a whole drive is not allowed; pick a folder', '/', 'local'],
    ['the remote folder must start with / or ~', '/home/u/site', 'remote'],
    ['mirroring a whole file system or home folder is not allowed; pick a folder', '/home/u/site', 'remote'],
    ['ignore rule "a[": unclosed [', '/home/u/site', 'ignore'],
    ['unknown host', '/home/u/site', 'host'],
    ['the store is locked', '/home/u/site', null],
  ])('%s', (message, localPath, field) => {
    expect(refusalField(message, localPath)).toBe(field);
  });
});
