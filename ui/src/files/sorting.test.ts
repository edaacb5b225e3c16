import { describe, expect, it } from 'vitest';

import { nextSort, type SortOrder, sortEntries } from './sorting';
import type { FsEntry } from './types';

function entry(name: string, over: Partial<FsEntry> = {}): FsEntry {
  return {
    name, path: `/d/${name}`, kind: 'file', linkToDir: false, size: 0, modified: 0, mode: 0o644,
    uid: 0, gid: 0, owner: 'root', group: 'root', hidden: name.startsWith('.'), ...over,
  };
}

const list = [
  entry('file10.txt', { size: 10, modified: 300, mode: 0o600, owner: 'carol' }),
  entry('File2.txt', { size: 2000, modified: 100, mode: 0o644, owner: 'alice' }),
  entry('zeta', { kind: 'dir', size: 4096, modified: 50, mode: 0o755, owner: 'bob' }),
  entry('alpha', { kind: 'symlink', linkToDir: true, size: 7, modified: 400, mode: 0o777, owner: 'alice' }),
  entry('b.bin', { size: 2000, modified: 200, mode: 0o640, owner: 'bob' }),
  entry('.hidden', { size: 1, modified: 10 }),
];

describe('sorting a pane', () => {
  it.each<[string, SortOrder, string[]]>([
    // Folders first, then names with numbers in number order, case ignored.
    ['name ascending', { key: 'name', asc: true }, ['alpha', 'zeta', 'b.bin', 'File2.txt', 'file10.txt']],
    ['name descending', { key: 'name', asc: false }, ['zeta', 'alpha', 'file10.txt', 'File2.txt', 'b.bin']],
    // Equal sizes fall back to the name, reversed with the key.
    ['size ascending', { key: 'size', asc: true }, ['alpha', 'zeta', 'file10.txt', 'b.bin', 'File2.txt']],
    ['size descending keeps folders first', { key: 'size', asc: false }, ['zeta', 'alpha', 'File2.txt', 'b.bin', 'file10.txt']],
    ['modified ascending', { key: 'modified', asc: true }, ['zeta', 'alpha', 'File2.txt', 'b.bin', 'file10.txt']],
    ['mode ascending', { key: 'mode', asc: true }, ['zeta', 'alpha', 'file10.txt', 'b.bin', 'File2.txt']],
    ['owner ascending', { key: 'owner', asc: true }, ['alpha', 'zeta', 'File2.txt', 'b.bin', 'file10.txt']],
  ])('%s', (_name, order, names) => {
    expect(sortEntries([...list], order, false).map((e) => e.name)).toEqual(names);
  });

  it('shows hidden entries only when asked', () => {
    expect(sortEntries([...list], { key: 'size', asc: true }, true).map((e) => e.name)).toContain('.hidden');
  });

  it.each<[SortOrder, SortOrder['key'], SortOrder]>([
    [{ key: 'name', asc: true }, 'size', { key: 'size', asc: true }],
    [{ key: 'size', asc: true }, 'size', { key: 'size', asc: false }],
    [{ key: 'size', asc: false }, 'size', { key: 'size', asc: true }],
    [{ key: 'size', asc: false }, 'owner', { key: 'owner', asc: true }],
  ])('a heading click on %j by %s gives %j', (before, key, after) => {
    expect(nextSort(before, key)).toEqual(after);
  });
});
