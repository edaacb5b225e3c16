import { describe, expect, it } from 'vitest';

import {
  accountLabels,
  accountOptionText,
  buildRunInput,
  chosenTargets,
  withMissingHosts,
  confirmNotes,
  copyAllText,
  countsSummary,
  defaultForm,
  durationText,
  type HostLogins,
  missingAccountHint,
  proposedFileName,
  textHeading,
  timeLimitText,
  typedGuardPasses,
  visibleMessage,
} from './fleet_rules';
import type { FleetHostCheck, FleetHostResult, FleetRun } from './types';

const hosts = { sessionIds: [], hosts: [{ hostId: 'h1', accountId: null }] };

const result = (over: Partial<FleetHostResult>): FleetHostResult => ({
  index: 0,
  hostId: 'h1',
  hostName: 'web',
  accountId: null,
  accountLabel: null,
  username: 'bo',
  status: 'succeeded',
  exitCode: 0,
  startedAt: 1,
  finishedAt: 2,
  message: null,
  preview: '',
  outputBytes: 0,
  truncated: false,
  ...over,
});

describe('the run dialog', () => {
  it('refuses hosts at once outside 1 to 64 or not in digits', () => {
    for (const bad of ['65', '0', '1.5', '']) {
      expect(buildRunInput({ ...defaultForm('', 'uptime'), concurrency: bad }, hosts, false, null)).toEqual({
        error: 'Hosts at once must be between 1 and 64.',
      });
    }
    for (const good of ['64', '08']) {
      expect('input' in buildRunInput({ ...defaultForm('', 'uptime'), concurrency: good }, hosts, false, null)).toBe(true);
    }
  });

  it('sends only the options of the chosen mode', () => {
    const parallel = buildRunInput({ ...defaultForm('', 'uptime'), batchSize: '9', healthCheck: 'true' }, hosts, false, 'main');
    expect('input' in parallel && parallel.input.options).toMatchObject({ stopOnFailure: false, batchSize: 1, healthCheck: null });
    const rolling = buildRunInput({ ...defaultForm('', 'uptime'), mode: 'rolling', batchSize: '2', healthCheck: '  ' }, hosts, false, null);
    expect('input' in rolling && rolling.input.options).toMatchObject({ concurrency: 8, batchSize: 2, healthCheck: null, stopOnFailure: true });
  });

  it('names what is missing first', () => {
    expect(buildRunInput(defaultForm('', '  '), hosts, false, null)).toEqual({ error: 'Enter a command or script.' });
    expect(buildRunInput(defaultForm('', 'x'), { sessionIds: [], hosts: [] }, true, null)).toEqual({ error: 'Choose at least one host.' });
  });

  it('asks for the number above ten runnable hosts', () => {
    expect(typedGuardPasses(10, '')).toBe(true);
    expect(typedGuardPasses(11, '')).toBe(false);
    expect(typedGuardPasses(11, '11')).toBe(true);
  });
});

describe('the runs views', () => {
  it('summarise counts, durations and limits', () => {
    expect(countsSummary({ total: 5, waiting: 1, running: 1, succeeded: 2, failed: 1, cancelled: 0, skipped: 0 })).toBe(
      '3 of 5 done, 2 succeeded, 1 failed',
    );
    expect(durationText(450)).toBe('450 ms');
    expect(durationText(61_000)).toBe('1 min 1 s');
    expect(durationText(3_660_000)).toBe('1 h 1 min');
    expect(timeLimitText(300)).toBe('5 min');
    expect(timeLimitText(7200)).toBe('2 h');
  });

  it('hides a message that only repeats the exit code', () => {
    expect(visibleMessage(result({ status: 'failed', exitCode: 2, message: 'Exit status 2' }))).toBeNull();
    expect(visibleMessage(result({ status: 'failed', exitCode: 2, message: 'Exit status 3' }))).toBe('Exit status 3');
  });

  it('proposes a file-safe name', () => {
    const run = { name: 'db/backup: nightly', startedAt: new Date(2026, 0, 5, 10).getTime() } as FleetRun;
    expect(proposedFileName(run, 'web 01')).toBe('db-backup-nightly-web-01-2026-01-05.txt');
    expect(proposedFileName({ ...run, name: '///' }, null)).toBe('output-all-hosts-2026-01-05.txt');
  });

  it('copies every host with a header', () => {
    const results = [result({ accountLabel: 'ops' }), result({ index: 1, hostName: 'db', status: 'skipped', startedAt: null, exitCode: null, message: 'This host was deleted' })];
    expect(copyAllText(results, new Map([[0, 'up\n']]))).toBe(
      '===== web as bo: Succeeded (exit 0) =====\nup\n\n===== db: Not run =====\nThis host was deleted\n',
    );
  });
});

const logins = (hostId: string, ...accounts: Array<[string, string, boolean?]>): HostLogins => ({
  hostId,
  hostName: `name-${hostId}`,
  accounts: [{ id: null, label: 'Default', username: 'bo', admin: false }, ...accounts.map(([id, label, admin]) => ({ id, label, username: `u-${id}`, admin: !!admin }))],
});

describe('the account choice', () => {
  const three = [logins('a', ['a1', 'ops'], ['a2', 'Backup', true]), logins('b', ['b1', 'OPS']), logins('c')];

  it('offers each label once, whatever its case, sorted', () => {
    expect(accountLabels(three)).toEqual(['Backup', 'ops']);
    expect(accountLabels([logins('c')])).toEqual([]);
  });

  it.each([
    ['default logins', { kind: 'label', label: null }, [['a', null], ['b', null], ['c', null]], []],
    ['a label matched without case', { kind: 'label', label: 'Ops' }, [['a', 'a1'], ['b', 'b1']], ['name-c']],
    ['a label on one host', { kind: 'label', label: 'backup' }, [['a', 'a2']], ['name-b', 'name-c']],
  ] as const)('runs several hosts as %s, skipping those without it', (_, choice, targets, missing) => {
    const got = chosenTargets(three, choice);
    expect(got.targets.map((t) => [t.hostId, t.accountId])).toEqual(targets);
    expect(got.missing).toEqual(missing);
  });

  it('lists the hosts left out for lacking the account in the confirmation, with the reason', () => {
    const run = (hostId: string): FleetHostCheck => ({
      hostId, hostName: `name-${hostId}`, accountId: `${hostId}1`, accountLabel: 'ops', username: 'u', admin: false, problem: null, note: null, windows: false,
    });
    const preview = { name: 'uptime', runnable: 2, targets: [run('a'), run('b')] };
    const shown = withMissingHosts(preview, three, { kind: 'label', label: 'Ops' });
    expect(shown.targets.map((t) => [t.hostName, t.problem])).toEqual([['name-a', null], ['name-b', null], ['name-c', 'This host has no "Ops" account']]);
    expect(shown.runnable).toBe(2);
    expect(confirmNotes(shown, 'none')).toEqual(['1 host cannot run this and is skipped.']);
    expect(withMissingHosts(preview, three, { kind: 'label', label: null })).toBe(preview);
  });

  it('runs one host as the account chosen for it', () => {
    const one = [logins('a', ['a1', 'ops'])];
    expect(chosenTargets(one, { kind: 'account', accountId: 'a1' }).targets).toEqual([{ hostId: 'a', accountId: 'a1' }]);
    expect(chosenTargets(one, { kind: 'account', accountId: null }).targets).toEqual([{ hostId: 'a', accountId: null }]);
  });

  it('words the choices and what they skip', () => {
    expect(three[0]!.accounts.map(accountOptionText)).toEqual(['Default account (bo)', 'ops (u-a1)', 'Backup (u-a2, admin)']);
    expect(accountOptionText({ id: null, label: 'Default', username: '', admin: false })).toBe('Default account');
    expect(missingAccountHint([])).toBeNull();
    expect(missingAccountHint(['db'])).toBe('Not on db; it is skipped.');
    expect(missingAccountHint(['db', 'web'])).toBe('Not on 2 of the hosts; they are skipped.');
  });
});

const target = (windows: boolean | null, problem: string | null = null): FleetHostCheck => ({
  hostId: 'h', hostName: 'h', accountId: null, accountLabel: null, username: 'bo', admin: false, problem, note: null, windows,
});

describe('the confirmation notes', () => {
  const ELEVATED = 'Commands there are elevated only when the account is a member of Administrators.';
  const NO_SUDO = 'Sudo does not apply on Windows: commands there are elevated only when the account is a member of Administrators.';
  const UNKNOWN = ' Qorvane does not know yet whether ';
  it.each([
    ['POSIX hosts', [false, false], 'none', [], 'Script (run by sh)'],
    ['one Windows host', [true], 'none', [`This host runs Windows: the text runs in Windows PowerShell, not sh. ${ELEVATED}`], 'Script (run by Windows PowerShell)'],
    ['Windows hosts with sudo', [true, true], 'passwordless', [`These hosts run Windows: the text runs in Windows PowerShell, not sh. ${NO_SUDO}`], 'Script (run by Windows PowerShell)'],
    [
      'a mix',
      [true, false, false],
      'storedPassword',
      [`1 of these hosts run Windows: the text runs there in Windows PowerShell, and in sh on the others. Each host runs it in its own shell, so the text has to suit both. ${NO_SUDO}`],
      'Script (run by sh, or PowerShell on Windows)',
    ],
    [
      'one host not known yet',
      [null, false],
      'none',
      [`For 1 host${UNKNOWN}it runs Windows. The run finds out when it connects: Windows hosts get PowerShell, the others sh.`],
      'Script (run by sh, or PowerShell on Windows)',
    ],
    [
      'two not known beside a Windows host',
      [null, null, true],
      'none',
      [
        `1 of these hosts run Windows: the text runs there in Windows PowerShell, and in sh on the others. Each host runs it in its own shell, so the text has to suit both. ${ELEVATED}`,
        `For 2 hosts${UNKNOWN}they run Windows. The run finds out when it connects: Windows hosts get PowerShell, the others sh.`,
      ],
      'Script (run by sh, or PowerShell on Windows)',
    ],
    ['none known', [null, null], 'none', [], 'Script (run by sh, or PowerShell on Windows)'],
  ] as const)('for %s', (_, platforms, sudo, notes, heading) => {
    const preview = { targets: platforms.map((w) => target(w)) };
    expect(confirmNotes(preview, sudo)).toEqual(notes);
    expect(textHeading(preview, 'a\nb')).toBe(heading);
    expect(textHeading(preview, 'uptime\n')).toBe('Command');
  });

  it('counts only runnable hosts, and says how many are skipped', () => {
    const preview = { targets: [target(true), target(false, 'No account'), target(null, 'No password')] };
    expect(confirmNotes(preview, 'none')).toEqual([`This host runs Windows: the text runs in Windows PowerShell, not sh. ${ELEVATED}`, '2 hosts cannot run this and are skipped.']);
    expect(confirmNotes({ targets: [target(false), target(false, 'x')] }, 'none')).toEqual(['1 host cannot run this and is skipped.']);
  });
});
