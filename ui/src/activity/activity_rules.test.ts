// The CSV text a spreadsheet reads, the filters a live entry must pass,
// the queries the filters send and the kinds' labels.

import ts from 'typescript';
import { describe, expect, it } from 'vitest';

import {
  csvField,
  csvFileName,
  csvText,
  groupOf,
  hostText,
  kindLabel,
  LABELLED_KINDS,
  matchesFilters,
  queryFor,
  retentionText,
  TYPE_GROUPS,
} from './activity_rules';
import { readListNames } from '../test/cpp_records';
import type { ActivityEntry } from './types';

const entry = (change: Partial<ActivityEntry> = {}): ActivityEntry => ({
  id: 1, at: Date.UTC(2026, 11, 19, 8, 30, 5), kind: 'sessionOpened', hostId: 'h1', hostName: 'web-old', account: 'deploy',
  summary: 'Connected', detail: null, ...change,
});

describe('a CSV field', () => {
  it.each([
    ['plain', 'plain'],
    ['', ''],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['cr\rinside', '"cr\rinside"'],
    // Formula-like starts are quoted and defused with a leading quote.
    ['=HYPERLINK("http://x")', '"\'=HYPERLINK(""http://x"")"'],
    ['+1', '"\'+1"'],
    ['-2+3', '"\'-2+3"'],
    ['@SUM(A1)', '"\'@SUM(A1)"'],
    ['\t=1', '"\'\t=1"'],
    ['\r=1', '"\'\r=1"'],
    // Only the start counts.
    ['a=b', 'a=b'],
  ])('%j is written as %j', (text, written) => {
    expect(csvField(text)).toBe(written);
  });
});

describe('the CSV text', () => {
  it('has the header, one CR LF line per entry, the last one too', () => {
    const names = new Map([['h1', 'web-1']]);
    const text = csvText(
      [
        entry({ summary: '=cmd|calc', detail: '{"port":22}' }),
        entry({ id: 2, kind: 'hostDeleted', hostId: 'gone', hostName: 'old-db', account: null, summary: 'line one\nline two' }),
        entry({ id: 3, kind: 'import', hostId: null, hostName: null, account: null, summary: 'Imported 3 hosts' }),
      ],
      names,
    );
    expect(text).toBe(
      'Time,Type,Host,Account,Summary,Detail\r\n' +
        '2026-12-19T08:30:05.000Z,Connected,web-1,deploy,"\'=cmd|calc","{""port"":22}"\r\n' +
        '2026-12-19T08:30:05.000Z,Host deleted,old-db,,"line one\nline two",\r\n' +
        '2026-12-19T08:30:05.000Z,Import,,,Imported 3 hosts,\r\n',
    );
  });

  it('is named after the UTC date', () => {
    expect(csvFileName(Date.UTC(2026, 0, 2, 23, 59))).toBe('qor-activity-2026-01-02.csv');
  });
});

describe('a live entry', () => {
  const now = Date.UTC(2026, 11, 19, 12);
  it.each([
    ['any filter', { hostId: null, filter: 'all', range: 'all' }, entry(), true],
    ['its host', { hostId: 'h1', filter: 'all', range: 'all' }, entry(), true],
    ['another host', { hostId: 'h2', filter: 'all', range: 'all' }, entry(), false],
    ['a host chosen, none named', { hostId: 'h1', filter: 'all', range: 'all' }, entry({ hostId: null }), false],
    ['a run on its host', { hostId: 'h1', filter: 'fleet', range: 'all' },
      entry({ hostId: null, kind: 'fleetRunStarted', detail: '{"runId":"r","hostIds":["h2","h1"]}' }), true],
    ['a run on other hosts', { hostId: 'h1', filter: 'all', range: 'all' }, entry({ hostId: null, detail: '{"hostIds":["h2"]}' }), false],
    ['a detail that does not read', { hostId: 'h1', filter: 'all', range: 'all' }, entry({ hostId: null, detail: '{"hostIds":["h1"' }), false],
    ['ids that are not text', { hostId: 'h1', filter: 'all', range: 'all' }, entry({ hostId: null, detail: '{"hostIds":[1,null]}' }), false],
    ['a detail without an object', { hostId: 'h1', filter: 'all', range: 'all' }, entry({ hostId: null, detail: 'null' }), false],
    ['its group', { hostId: null, filter: 'sessions', range: 'all' }, entry({ kind: 'sessionClosed' }), true],
    ['another group', { hostId: null, filter: 'keys', range: 'all' }, entry(), false],
    ['inside the day', { hostId: null, filter: 'all', range: 'day' }, entry({ at: now - 86_400_000 }), true],
    ['older than the day', { hostId: null, filter: 'all', range: 'day' }, entry({ at: now - 86_400_001 }), false],
    ['older than the day, the month chosen', { hostId: null, filter: 'all', range: 'month' }, entry({ at: now - 86_400_001 }), true],
  ])('%s: %s', (_name, filters, e, shown) => {
    expect(matchesFilters(e, filters, now)).toBe(shown);
  });
});

describe('the query', () => {
  it('carries the host, the group\'s kinds, the span\'s start and the cursor', () => {
    const now = 1_000_000_000_000;
    expect(queryFor({ hostId: 'h1', filter: 'hosts', range: 'week' }, now, 77, 1000)).toEqual({
      hostId: 'h1', kinds: ['hostCreated', 'hostDeleted'], since: now - 604_800_000, until: null, beforeId: 77, limit: 1000,
    });
    expect(queryFor({ hostId: null, filter: 'all', range: 'all' }, now, null, 100)).toEqual({
      hostId: null, kinds: [], since: null, until: null, beforeId: null, limit: 100,
    });
    expect(groupOf('unknown').id).toBe('all');
  });
});

describe('kinds', () => {
  // The engine's own list of kinds, read from its list file.
  const list = ts.sys.readFile(new URL('../../../core/include/qor/activity/activity_kinds.def', import.meta.url).pathname) ?? '';
  const engineKinds = readListNames(list);

  it('every kind the engine records has a label, and every kind but "other" a type group', () => {
    expect(engineKinds.length).toBeGreaterThan(30);
    expect([...engineKinds].sort()).toEqual([...LABELLED_KINDS].sort());
    const grouped = TYPE_GROUPS.flatMap((g) => g.kinds);
    expect(engineKinds.filter((k) => k !== 'other' && !grouped.includes(k))).toEqual([]);
    expect(grouped.filter((k) => !engineKinds.includes(k))).toEqual([]);
  });

  it('an unlisted kind shows its own name', () => {
    expect(kindLabel('keyDeployFailed')).toBe('Key not installed');
    expect(kindLabel('somethingNew')).toBe('somethingNew');
    expect(kindLabel('constructor')).toBe('constructor');
  });

  it.each([
    [0, 'Entries are kept until you clear them.'],
    [90, 'Entries are kept for 90 days.'],
    [undefined, 'Entries are kept until you clear them.'],
  ])('retention %s reads %j', (days, text) => {
    expect(retentionText(days)).toBe(text);
  });
});

describe('the retention choices', () => {
  it.each([
    [90, ['30 days', '90 days', '180 days', '1 year', 'Forever']],
    [0, ['30 days', '90 days', '180 days', '1 year', 'Forever']],
    // A stored value outside the fixed ones stays shown.
    [45, ['30 days', '90 days', '180 days', '1 year', 'Forever', '45 days']],
  ])('with %i stored', async (stored, labels) => {
    const { retentionChoices } = await import('./settings_page');
    expect(retentionChoices(stored).map(([, label]) => label)).toEqual(labels);
  });
});

describe('the host of an entry', () => {
  const names = new Map([['h1', 'web-1'], ['h2', 'web-2'], ['h3', 'db-1']]);
  const fleet = (hostIds: string[], hostResults?: unknown[]) =>
    entry({ kind: 'fleetRunFinished', hostId: null, hostName: null, account: null, detail: JSON.stringify({ runId: 'r', hostIds, hostResults }) });
  const result = (hostId: string, status: string, exitCode: number | null, username = 'bo', hostName = 'recorded') =>
    ({ hostId, hostName, username, status, exitCode });
  it.each<[string, ActivityEntry, string | null, string]>([
    ['its own, by its current name', entry(), null, 'web-1'],
    ['its own, gone, by its recorded name', entry({ hostId: 'gone' }), null, 'web-old'],
    ['a fleet run on one host', fleet(['h3']), null, 'db-1'],
    ['a fleet run on several, with one chosen', fleet(['h1', 'h2', 'h3']), 'h2', 'web-2'],
    ['a fleet run on several', fleet(['h1', 'h2', 'h3']), null, '3 hosts'],
    ['an entry that names no host', entry({ kind: 'import', hostId: null, hostName: null, detail: null }), null, ''],
    // A run's end tells how it went on the host shown.
    ['a run that failed on the chosen host', fleet(['h1', 'h2'], [result('h1', 'succeeded', 0), result('h2', 'failed', 2)]), 'h2',
      'web-2: Failed (exit 2)'],
    ['a run on one host that timed out', fleet(['h3'], [result('h3', 'timedOut', null)]), null, 'db-1: Timed out'],
    ['a run that skipped the chosen host', fleet(['h1', 'h2'], [result('h1', 'skipped', null), result('h2', 'succeeded', 0)]), 'h1',
      'web-1: Not run'],
    ['a run on the chosen host under two logins', fleet(['h1'], [result('h1', 'succeeded', 0), result('h1', 'error', null, 'root')]), 'h1',
      'web-1: Succeeded (exit 0) as bo; Could not run as root'],
    ['a run on a host since deleted, by the name it ran under', fleet(['gone', 'h1'], [result('gone', 'healthCheckFailed', 0, 'bo', 'old-db')]),
      'gone', 'old-db: Health check failed (exit 0)'],
    ['a run on several with none chosen', fleet(['h1', 'h2'], [result('h1', 'failed', 1), result('h2', 'failed', 1)]), null, '2 hosts'],
  ])('is %s', (_name, e, chosen, text) => {
    expect(hostText(e, names, chosen)).toBe(text);
  });
});
