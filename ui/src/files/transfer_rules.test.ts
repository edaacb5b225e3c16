import { describe, expect, it } from 'vitest';

import {
  buttonTooltip, clampDrawerHeight, drawerOrder, formatDuration, headText, rowActions, stateLabel, summarize, summaryOf, transferPercent,
  transferredText, transferSecondsLeft, workingFileNames,
} from './transfer_rules';
import { indexOf } from './transfer_index';
import type { TransferInfo, TransferState } from './transfer_types';

function t(id: string, state: TransferState, size: number | null, transferred = 0, bytesPerSec = 0, resumable = false): TransferInfo {
  return {
    id, batch: 'b', name: `${id}.bin`, from: { kind: 'local' }, fromPath: `/home/me/${id}.bin`, fromLabel: 'This computer',
    to: { kind: 'sftp', id: 's1' }, toPath: `/srv/${id}.bin`, toLabel: 'web', size, transferred, bytesPerSec, state, resumable, revision: 0,
  };
}

const Q = { state: 'queued' } as const;
const R = { state: 'running' } as const;
const P = { state: 'paused' } as const;
const D = { state: 'done' } as const;
const S = { state: 'skipped' } as const;
const C = { state: 'cancelled' } as const;
const F = { state: 'failed', error: 'permission denied' } as const;

describe('state labels', () => {
  it.each<[string, TransferInfo, string]>([
    ['queued', t('a', Q, 10), 'Queued'],
    ['queued to resume', t('a', Q, 10, 4, 0, true), 'Queued (will resume)'],
    ['running with nothing moved yet', t('a', R, 10), 'Starting'],
    ['running with bytes moved', t('a', R, 10, 4), 'Running'],
    ['running with a speed only', t('a', R, 10, 0, 5), 'Running'],
    ['paused', t('a', P, 10), 'Paused'],
    ['paused to resume', t('a', P, 10, 3, 0, true), 'Paused (will resume)'],
    ['done', t('a', D, 10, 10), 'Done'],
    ['skipped', t('a', S, 10), 'Skipped'],
    ['cancelled', t('a', C, 10), 'Cancelled'],
    ['failed', t('a', F, 10), 'Failed'],
    ['failed to resume', t('a', F, 10, 2, 0, true), 'Failed (will resume)'],
  ])('%s', (_name, transfer, label) => expect(stateLabel(transfer)).toBe(label));
});

describe('the summary', () => {
  it.each<[string, TransferInfo[], Partial<ReturnType<typeof summarize>>]>([
    ['an empty list', [], { active: 0, total: 0, failed: 0, percent: 0, speed: 0, secondsLeft: null }],
    // Skipped and cancelled transfers count neither bytes nor sizes.
    ['sizes of the counted transfers', [t('a', R, 100, 50, 10), t('b', S, 900), t('c', C, 900, 400), t('d', D, 100, 100)],
      { active: 1, total: 4, percent: 75, speed: 10, secondsLeft: 5 }],
    // Nothing counted is no progress: the only transfer was cancelled at 43 %.
    ['only a cancelled transfer', [t('a', C, 100, 43)], { counted: 0, percent: 0, total: 1 }],
    ['transferred capped at the size', [t('a', D, 100, 150), t('b', Q, 100)], { percent: 50 }],
    ['a transfer without a size counts 0 bytes', [t('a', R, null, 500, 50), t('b', R, 100, 50, 50)], { percent: 50, speed: 100 }],
    ['only transfers without a size', [t('a', D, null, 300), t('b', R, null, 10, 5)], { percent: 100 }],
    // Paused counts as active but adds no speed; without speed no estimate.
    ['a paused transfer', [t('a', P, 100, 10, 99)], { active: 1, speed: 0, secondsLeft: null }],
    ['failed ones are counted', [t('a', F, 10), t('b', F, 10), t('c', D, 20, 20)], { active: 0, failed: 2, total: 3, percent: 50 }],
    ['time left over every active transfer', [t('a', R, 1000, 0, 100), t('b', Q, 1000), t('c', P, 500, 300)],
      { speed: 100, secondsLeft: 22 }],
  ])('%s', (_name, list, expected) => expect(summarize(list)).toMatchObject(expected));

  // A finished copy of 4 files still listed (batch "old") beside a copy of
  // 4 files with one done and one running (batch "b").
  const old = (id: string) => ({ ...t(id, D, 100, 100), batch: 'old' });
  const beside = [old('o1'), old('o2'), old('o3'), old('o4'), t('a', D, 100, 100), t('b', R, 100, 50), t('c', Q, 100), t('d', Q, 100)];
  it.each<[string, TransferInfo[], number, Partial<ReturnType<typeof summarize>>]>([
    ['a finished copy listed beside a running one counts no more', beside, 0, { active: 3, total: 4, percent: 37.5 }],
    ['a finished copy with a failure: the failure still shows', [...beside, { ...t('x', F, 100), batch: 'old' }], 0, { total: 4, failed: 1 }],
    ['once nothing is active, the whole list', beside.map((x) => ({ ...x, state: D, transferred: 100 })), 0, { active: 0, total: 8, percent: 100 }],
    ['a paused copy is work under way', beside.map((x) => (x.batch === 'b' && x.state.state !== 'done' ? { ...x, state: P } : x)), 0, { active: 3, total: 4 }],
    // Small files finish before the engine can give them a speed: the rate
    // the page measured gives one, and a time left with it.
    ['no speed from the transfers, a measured one', [t('a', R, 1000, 0, 0), t('b', Q, 1000)], 400, { speed: 400, secondsLeft: 5 }],
    ['the transfers\' own speed when it is higher', [t('a', R, 1000, 0, 500)], 100, { speed: 500, secondsLeft: 2 }],
    ['no speed once nothing is active', [t('a', D, 100, 100)], 400, { speed: 0, secondsLeft: null }],
  ])('%s', (_name, list, measured, expected) => expect(summaryOf(indexOf(list), measured)).toMatchObject(expected));

  it('reads as the drawer head and the button tooltip show it', () => {
    const calm = summarize([t('a', R, 100, 25, 1), t('b', D, 100, 100)]);
    expect(headText(calm)).toBe('1 active · 2 total');
    expect(buttonTooltip(calm)).toBe('Transfers: 1 active of 2, 62%');
    const troubled = summarize([t('a', F, 100), t('b', Q, 100)]);
    expect(headText(troubled)).toBe('1 active · 2 total · 1 failed');
    expect(buttonTooltip(troubled)).toBe('Transfers: 1 active of 2, 0%, 1 failed');
    expect(buttonTooltip(summarize([]))).toBe('Transfers: 0 active of 0');
  });
});

describe('the drawer order', () => {
  it('puts the newest first and the unfinished before the finished', () => {
    const list = [t('1', D, 1), t('2', R, 1), t('3', S, 1), t('4', F, 1), t('5', C, 1), t('6', Q, 1)];
    expect(drawerOrder(list).map((x) => x.id)).toEqual(['6', '4', '2', '5', '3', '1']);
  });
});

describe('one transfer', () => {
  it.each<[string, TransferInfo, number, number | null, string]>([
    ['half way, running', t('a', R, 200, 100, 50), 50, 2, '100 B / 200 B'],
    ['done without a size', t('a', D, null, 70), 100, null, '70 B / ?'],
    ['done with size 0', t('a', D, 0), 100, null, '0 B / 0 B'],
    ['failed without a size', t('a', F, null, 70), 0, null, '70 B / ?'],
    ['more moved than its size', t('a', R, 100, 300, 10), 100, 0, '300 B / 100 B'],
    ['paused with a stale speed', t('a', P, 100, 50, 10), 50, null, '50 B / 100 B'],
  ])('%s', (_name, transfer, percent, left, moved) => {
    expect(transferPercent(transfer)).toBe(percent);
    expect(transferSecondsLeft(transfer)).toBe(left);
    expect(transferredText(transfer)).toBe(moved);
  });

  it.each<[string, TransferInfo, ReturnType<typeof rowActions>]>([
    ['queued', t('a', Q, 1), { pause: true, resume: false, retry: false, cancel: true }],
    ['running', t('a', R, 1), { pause: true, resume: false, retry: false, cancel: true }],
    ['paused', t('a', P, 1), { pause: false, resume: true, retry: false, cancel: true }],
    ['failed: retry and cancel', t('a', F, 1), { pause: false, resume: false, retry: true, cancel: true }],
    ['cancelled', t('a', C, 1), { pause: false, resume: false, retry: true, cancel: false }],
    ['done', t('a', D, 1), { pause: false, resume: false, retry: false, cancel: false }],
    ['skipped', t('a', S, 1), { pause: false, resume: false, retry: false, cancel: false }],
  ])('actions when %s', (_name, transfer, actions) => expect(rowActions(transfer)).toEqual(actions));
});

describe('durations and the drawer height', () => {
  it.each<[number, string]>([
    [0.2, '1s'],
    [59, '59s'],
    [59.5, '1m 0s'],
    [61, '1m 1s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [7384, '2h 3m'],
  ])('%s seconds read %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each<[number, number, number]>([
    [220, 1000, 220],
    [50, 1000, 120],
    [900, 1000, 700],
    [300, 300, 210],
  ])('%s pixels in a window of %s are %s', (height, windowHeight, clamped) => expect(clampDrawerHeight(height, windowHeight)).toBe(clamped));
});

describe('working files in a pane', () => {
  const into = (id: string, state: TransferState, toPath: string, to: TransferInfo['to'] = { kind: 'sftp', id: 's1' }) => ({
    ...t(id, state, 10), to, toPath,
  });
  it('names the partial files of unfinished transfers into the folder, on that side only', () => {
    const list = [
      into('a', R, '/srv/up/a.bin'),
      into('b', P, '/srv/up/b.bin'),
      into('c', D, '/srv/up/c.bin'),
      into('d', R, '/srv/up/deeper/d.bin'),
      into('e', R, '/srv/up/e.bin', { kind: 'sftp', id: 's2' }),
      into('f', Q, '/f.bin'),
    ];
    const names = workingFileNames(list, { kind: 'sftp', id: 's1' }, '/srv/up');
    expect(names.has('a.bin.qorpart')).toBe(true);
    expect(names.has('a.bin.1.qorpart')).toBe(true);
    expect(names.has('b.bin.qorpart')).toBe(true);
    for (const other of ['c.bin.qorpart', 'd.bin.qorpart', 'e.bin.qorpart', 'a.bin']) expect(names.has(other)).toBe(false);
    expect(workingFileNames(list, { kind: 'sftp', id: 's1' }, '/').has('f.bin.qorpart')).toBe(true);
    expect(workingFileNames(list, { kind: 'local' }, '/srv/up').size).toBe(0);
  });
});
