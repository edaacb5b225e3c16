import { describe, expect, it } from 'vitest';

import {
  buildRunInput,
  copyAllText,
  countsSummary,
  defaultForm,
  durationText,
  proposedFileName,
  timeLimitText,
  typedGuardPasses,
  visibleMessage,
} from './fleet_rules';
import type { FleetHostResult, FleetRun } from './types';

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
