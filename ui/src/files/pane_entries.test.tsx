// @vitest-environment jsdom

// A pane's list while files land in its folder: the transfers writing into
// it change with every step of the queue, and the pane keeps the very same
// sorted list as long as none of their working files is listed, so a folder
// of thousands of entries is not sorted and drawn again each time.

import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';

import { usePaneEntries } from './pane_entries';
import { putTransfer } from './transfer_store';
import type { TransferInfo } from './transfer_types';
import type { DirListing, FsEntry } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (name: string): FsEntry => ({
  name, path: `/dl/${name}`, kind: 'file', linkToDir: false, size: 1, modified: 0, mode: 0o644, uid: 0, gid: 0, owner: 'me', group: 'me', hidden: false,
}) as FsEntry;
const LISTING = { path: '/dl', parent: '/', entries: [entry('b.txt'), entry('a.txt'), entry('c.bin.qorpart')] } as DirListing;

const writing = (name: string, state: 'running' | 'done'): TransferInfo => ({
  id: name, batch: 'b', name, from: { kind: 'sftp', id: 's1' }, fromPath: `/srv/${name}`, fromLabel: 'web', to: { kind: 'local' },
  toPath: `/dl/${name}`, toLabel: 'This computer', size: 10, transferred: 1, bytesPerSec: 0, state: { state }, resumable: false, revision: 0,
});

it('keeps its sorted list while the files being written are not in it, and leaves out those that are', () => {
  const seen: FsEntry[][] = [];
  function Probe() {
    seen.push(usePaneEntries({ id: 'p', target: null, name: 'This computer' }, LISTING, { kind: 'local' }).entries);
    return null;
  }
  const root = createRoot(document.createElement('div'));
  act(() => root.render(<Probe />));
  const first = seen.at(-1)!;
  expect(first.map((e) => e.name)).toEqual(['a.txt', 'b.txt', 'c.bin.qorpart']);
  act(() => putTransfer(writing('d.bin', 'running')));
  act(() => putTransfer(writing('e.bin', 'running')));
  expect(seen.length).toBeGreaterThan(1);
  expect(seen.at(-1)).toBe(first);
  act(() => putTransfer(writing('c.bin', 'running')));
  expect(seen.at(-1)!.map((e) => e.name)).toEqual(['a.txt', 'b.txt']);
  act(() => root.unmount());
});
