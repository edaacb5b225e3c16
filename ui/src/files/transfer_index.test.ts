import { describe, expect, it } from 'vitest';

import { rowsOf } from './transfer_groups';
import { indexOf, TransferIndex } from './transfer_index';
import { summaryOf } from './transfer_rules';
import type { TransferInfo, TransferState } from './transfer_types';
import type { FsEndpoint } from './types';

const STATES: TransferState[] = [
  { state: 'queued' }, { state: 'running' }, { state: 'paused' }, { state: 'done' }, { state: 'skipped' },
  { state: 'cancelled' }, { state: 'failed', error: 'x' },
];
const HOST: FsEndpoint = { kind: 'sftp', id: 's1' };
const LOCAL: FsEndpoint = { kind: 'local' };

// A small generator with a seed, so a failing sequence can be replayed.
function random(seed: number) {
  let x = seed;
  return (n: number) => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x % n;
  };
}

function transfer(pick: (n: number) => number, id: number): TransferInfo {
  const batch = `b${pick(4)}`;
  const size = pick(5) === 0 ? null : 100 + pick(1000);
  const state = STATES[pick(STATES.length)] ?? { state: 'queued' };
  const upload = pick(2) === 0;
  const folder = `/srv/${batch}${pick(3) === 0 ? '/sub' : ''}`;
  return {
    id: `t${id}`, batch, name: `f${id}`, from: upload ? LOCAL : HOST, fromPath: `${folder}/f${id}`, fromLabel: 'A',
    to: upload ? HOST : LOCAL, toPath: `/home/me/in/f${id}`, toLabel: 'B', size, transferred: pick(1200),
    bytesPerSec: state.state === 'running' ? pick(500) : 0, state, resumable: false, revision: 0,
    note: state.state === 'skipped' && pick(2) === 0 ? `reason ${pick(2)}` : null,
  };
}

// Everything the views read off an index.
function views(index: TransferIndex) {
  const open = new Set(['b0', 'b2']);
  return {
    summary: summaryOf(index),
    rows: rowsOf(index, open).map((r) => (r.kind === 'group' ? { ...r.group } : r.transfer.id)),
    working: [LOCAL, HOST].map((e) => Array.from({ length: 300 }, (_, i) => index.workingFiles(e, '/home/me/in').has(`f${i}.qorpart`))),
    sessions: index.sessionInUse('s1'),
  };
}

describe('the transfer index', () => {
  it.each([1, 2, 3, 4, 5])('kept change by change reads as the index of the final list made afresh (seed %i)', (seed) => {
    const pick = random(seed);
    let list: TransferInfo[] = [];
    const index = new TransferIndex(list);
    for (let step = 0; step < 300; step += 1) {
      // A new transfer, or a later state of one already listed.
      const at = list.length > 0 && pick(3) > 0 ? pick(list.length) : list.length;
      const old = list[at];
      const next = { ...transfer(pick, at), batch: old?.batch ?? `b${pick(4)}`, fromPath: old?.fromPath ?? `/srv/x/f${at}` };
      list = [...list];
      list[at] = next;
      index.put(old, next, at);
      index.retag(list);
    }
    expect(views(index)).toEqual(views(new TransferIndex(list)));
  });

  it('indexes the list afresh when a transfer moves to another batch', () => {
    const pick = random(9);
    const first = Array.from({ length: 6 }, (_, i) => ({ ...transfer(pick, i), batch: i < 3 ? 'b0' : 'b1' }));
    const index = indexOf(first);
    const moved = { ...(first[1] as TransferInfo), batch: 'b1' };
    index.put(first[1], moved, 1);
    const next = first.map((x, i) => (i === 1 ? moved : x));
    index.retag(next);
    expect(views(indexOf(next))).toEqual(views(new TransferIndex(next)));
  });

  it('finds the files being written into a folder, and forgets them once they end', () => {
    const writing = (id: string, toPath: string, state: TransferState): TransferInfo => ({
      id, batch: id, name: id, from: HOST, fromPath: `/srv/${id}`, fromLabel: 'A', to: LOCAL, toPath, toLabel: 'B',
      size: 10, transferred: 0, bytesPerSec: 0, state, resumable: false, revision: 0,
    });
    const a = writing('a', '/home/me/in/a.bin', { state: 'running' });
    const index = new TransferIndex([a, writing('b', '/home/me/in/deeper/b.bin', { state: 'queued' })]);
    const names = index.workingFiles(LOCAL, '/home/me/in/');
    const listed = ['a.bin', 'a.bin.qorpart', 'a.bin.1.qorpart', 'a.bin.3.qorpart', 'a.bin.4.qorpart', 'a.bin.1', 'b.bin.qorpart', 'a.qorpart'];
    expect(listed.filter((n) => names.has(n))).toEqual(['a.bin.qorpart', 'a.bin.1.qorpart', 'a.bin.3.qorpart']);
    // Asked again with nothing changed: the same answer, so a pane sorts its listing once.
    expect(index.workingFiles(LOCAL, '/home/me/in')).toBe(names);
    expect(index.workingFiles(HOST, '/home/me/in').size).toBe(0);
    index.put(a, { ...a, state: { state: 'done' } }, 0);
    expect(index.workingFiles(LOCAL, '/home/me/in').has('a.bin.qorpart')).toBe(false);
    expect(index.workingFiles(LOCAL, '/home/me/in').size).toBe(0);
  });
});
