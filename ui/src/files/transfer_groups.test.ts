import { describe, expect, it } from 'vitest';

import {
  drawerRows, groupActions, groupCountsText, groupSecondsLeft, groupSpeed, groupState, leftOutText, leftOutWhy,
} from './transfer_groups';
import type { TransferInfo, TransferState } from './transfer_types';

function t(id: string, batch: string, fromPath: string, state: TransferState, note: string | null = null): TransferInfo {
  return {
    id, batch, name: fromPath.split('/').pop() ?? id, from: { kind: 'sftp', id: 's1' }, fromPath, fromLabel: 'web',
    to: { kind: 'local' }, toPath: `/home/me/in${fromPath}`, toLabel: 'This computer', size: 10,
    transferred: state.state === 'done' ? 10 : 0, bytesPerSec: state.state === 'running' ? 5 : 0, state, resumable: false, note, revision: 0,
  };
}

const Q = { state: 'queued' } as const;
const R = { state: 'running' } as const;
const D = { state: 'done' } as const;
const S = { state: 'skipped' } as const;
const F = { state: 'failed', error: 'x' } as const;
const LINK = 'a link: links are not followed';

// A folder of files under /srv/tree (batch "tree"), one lone file
// (batch "one"), each in the queue's order.
const queue = (): TransferInfo[] => [
  t('t1', 'tree', '/srv/tree/a.txt', D),
  t('t2', 'tree', '/srv/tree/sub/b.txt', R),
  t('t3', 'tree', '/srv/tree/sub/c.txt', Q),
  t('t4', 'tree', '/srv/tree/to-file', S, LINK),
  t('t5', 'tree', '/srv/tree/to-dir', S, 'a link to a folder: links are not followed'),
  t('o1', 'one', '/srv/report.pdf', D),
];

const shape = (rows: ReturnType<typeof drawerRows>) =>
  rows.map((r) => (r.kind === 'group' ? `group ${r.group.name} ${r.group.total}` : `${r.inGroup ? '  ' : ''}${r.transfer.id}`));

describe('the drawer rows', () => {
  it('shows a folder as one group row that opens to its files, unfinished before finished', () => {
    expect(shape(drawerRows(queue(), new Set()))).toEqual(['group tree 5', 'o1']);
    expect(shape(drawerRows(queue(), new Set(['tree'])))).toEqual(['group tree 5', '  t3', '  t2', '  t5', '  t4', '  t1', 'o1']);
  });

  it('counts the group and says what it left out and why', () => {
    const [row] = drawerRows(queue(), new Set());
    if (row?.kind !== 'group') throw new Error('no group row');
    expect(groupState(row.group)).toBe('running');
    expect(groupCountsText(row.group)).toBe('1 of 5 done · 1 running · 1 queued · 2 left out');
    expect(leftOutText(row.group)).toBe(
      'Left out to-dir: a link to a folder: links are not followed. Left out to-file: a link: links are not followed.',
    );
    expect(leftOutWhy(row.group)).toBe('links are not followed');
    expect(row.group.size).toBe(30);
    expect(row.group.transferred).toBe(10);
    // Running: nothing to clear until the folder is through.
    expect(groupActions(row.group)).toEqual({ pause: true, resume: false, retry: false, cancel: true, clear: false });
  });

  const P = { state: 'paused' } as const;
  const C = { state: 'cancelled' } as const;
  it.each<[string, TransferState[], ReturnType<typeof groupActions>]>([
    ['done files beside running ones', [D, D, R], { pause: true, resume: false, retry: false, cancel: true, clear: false }],
    ['done files beside queued ones', [D, Q], { pause: true, resume: false, retry: false, cancel: true, clear: false }],
    ['done files beside paused ones', [D, P], { pause: false, resume: true, retry: false, cancel: true, clear: false }],
    ['all done', [D, D], { pause: false, resume: false, retry: false, cancel: false, clear: true }],
    ['done and failed', [D, F], { pause: false, resume: false, retry: true, cancel: true, clear: true }],
    ['cancelled', [C, S], { pause: false, resume: false, retry: true, cancel: false, clear: true }],
  ])('a group offers: %s', (_name, states, actions) => {
    const [row] = drawerRows(states.map((s, i) => t(`x${i}`, 'b', `/srv/f/${i}`, s)), new Set());
    if (row?.kind !== 'group') throw new Error('no group row');
    expect(groupActions(row.group)).toEqual(actions);
  });

  it.each<[string, TransferState[], number, number, number | null]>([
    // Files of 10 bytes; a running file moves at 5 bytes a second of its own.
    ['small files with no speed of their own', [D, Q, Q, Q], 0, 0, null],
    ['the measured rate stands in', [D, Q, Q, Q], 6, 6, 5],
    ['the files\' own speed when higher', [D, R, Q], 2, 5, 4],
    ['a finished group has none', [D, D], 50, 0, null],
  ])('a group\'s speed and time left: %s', (_name, states, measured, speed, left) => {
    const [row] = drawerRows(states.map((s, i) => t(`x${i}`, 'b', `/srv/f/${i}`, s)), new Set());
    if (row?.kind !== 'group') throw new Error('no group row');
    expect(groupSpeed(row.group, measured)).toBe(speed);
    expect(groupSecondsLeft(row.group, groupSpeed(row.group, measured))).toBe(left);
  });

  it('a group whose bytes stopped has no speed and no time left, whatever its files last reported', () => {
    const [row] = drawerRows([D, R, Q].map((s, i) => t(`x${i}`, 'b', `/srv/f/${i}`, s)), new Set());
    if (row?.kind !== 'group') throw new Error('no group row');
    expect(groupSpeed(row.group, 0, true)).toBe(0);
    expect(groupSecondsLeft(row.group, groupSpeed(row.group, 0, true))).toBeNull();
  });

  it.each<[string, TransferState[], string, string]>([
    ['all done', [D, D], 'done', '2 of 2 done'],
    ['one failed at the end', [D, F], 'failed', '1 of 2 done · 1 failed'],
    ['skipped by a conflict rule', [D, S], 'done', '1 of 2 done · 1 skipped'],
  ])('a finished group: %s', (_name, states, state, text) => {
    const list = states.map((s, i) => t(`x${i}`, 'b', `/srv/f/${i}`, s));
    const [row] = drawerRows(list, new Set());
    if (row?.kind !== 'group') throw new Error('no group row');
    expect(groupState(row.group)).toBe(state);
    expect(groupCountsText(row.group)).toBe(text);
  });

  it('names only a few of many left-out entries', () => {
    const list = Array.from({ length: 6 }, (_, i) => t(`l${i}`, 'b', `/srv/f/link${i}`, S, LINK));
    const [row] = drawerRows(list, new Set());
    if (row?.kind !== 'group') throw new Error('no group row');
    expect(leftOutText(row.group)).toBe(`Left out link5, link4, link3 and 3 more: ${LINK}.`);
  });

  it('groups ten thousand transfers in one pass', () => {
    const list = Array.from({ length: 10_000 }, (_, i) => t(`f${i}`, 'big', `/srv/big/f${i}`, i % 3 === 0 ? D : Q));
    const started = performance.now();
    const rows = drawerRows(list, new Set());
    expect(performance.now() - started).toBeLessThan(500);
    expect(shape(rows)).toEqual(['group big 10000']);
  });
});
