// The order of a pane's list: folders (and links to folders) first, then
// by the chosen column; equal keys fall back to the name. Descending
// reverses the key and the name fall-back, never folders-first.

import type { FsEntry } from './types';

export type SortKey = 'name' | 'size' | 'modified' | 'mode' | 'owner';

export interface SortOrder {
  key: SortKey;
  asc: boolean;
}

export const DEFAULT_SORT: SortOrder = { key: 'name', asc: true };

const names = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const words = new Intl.Collator(undefined);

export function isFolder(e: FsEntry): boolean {
  return e.kind === 'dir' || e.linkToDir;
}

function byKey(key: SortKey, a: FsEntry, b: FsEntry): number {
  switch (key) {
    case 'name':
      return 0;
    case 'size':
      return a.size - b.size;
    case 'modified':
      return (a.modified ?? -Infinity) - (b.modified ?? -Infinity) || 0;
    case 'mode':
      return (a.mode ?? -1) - (b.mode ?? -1);
    case 'owner':
      return words.compare(a.owner ?? '', b.owner ?? '');
  }
}

export function sortEntries(entries: FsEntry[], order: SortOrder, showHidden: boolean): FsEntry[] {
  const sign = order.asc ? 1 : -1;
  return entries
    .filter((e) => showHidden || !e.hidden)
    .sort((a, b) => {
      if (isFolder(a) !== isFolder(b)) return isFolder(a) ? -1 : 1;
      return sign * (byKey(order.key, a, b) || names.compare(a.name, b.name));
    });
}

// A click on a column heading: that column ascending, or the other way
// round when it already is the key.
export function nextSort(order: SortOrder, key: SortKey): SortOrder {
  return order.key === key ? { key, asc: !order.asc } : { key, asc: true };
}
