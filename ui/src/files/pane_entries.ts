// What a file pane lists of its folder: sorted by the chosen column, hidden
// entries only when asked, and without the files a transfer into the folder
// is still writing.

import { useMemo, useState } from 'react';

import { useStore } from '../base/store';
import { DEFAULT_SORT, type SortOrder, sortEntries } from './sorting';
import { hiddenKey, type PaneSpec } from './sftp_store';
import { workingFileNames } from './transfer_rules';
import { transfersStore } from './transfer_store';
import type { DirListing, FsEndpoint } from './types';

export function usePaneEntries(spec: PaneSpec, listing: DirListing | null, endpoint: FsEndpoint | null) {
  const [sort, setSort] = useState<SortOrder>(DEFAULT_SORT);
  const [showHidden, setShowHidden] = useState(() => localStorage.getItem(hiddenKey(spec.target)) === '1');
  // The index keeps one answer per folder until a transfer into that
  // folder changes. While many files land in the folder that is every
  // step of the queue, so the listing is sorted once and the working
  // files are taken out of the sorted list; and when none of them is
  // listed, the list stays the very same one and the pane draws nothing
  // again.
  const working = useStore(transfersStore, (s) => workingFileNames(s.list, endpoint, listing?.path ?? null));
  const sorted = useMemo(() => sortEntries(listing?.entries ?? [], sort, showHidden), [listing, sort, showHidden]);
  const hidden = sorted.filter((e) => working.has(e.name)).map((e) => e.name).join('/');
  const entries = useMemo(() => {
    if (hidden === '') return sorted;
    const names = new Set(hidden.split('/'));
    return sorted.filter((e) => !names.has(e.name));
  }, [sorted, hidden]);
  const order = useMemo(() => entries.map((e) => e.path), [entries]);
  const byPath = useMemo(() => new Map(entries.map((e) => [e.path, e])), [entries]);
  const hiddenCount = useMemo(() => (listing?.entries ?? []).filter((e) => e.hidden).length, [listing]);

  function toggleHidden() {
    const next = !showHidden;
    setShowHidden(next);
    localStorage.setItem(hiddenKey(spec.target), next ? '1' : '0');
  }

  return { sort, setSort, showHidden, toggleHidden, entries, order, byPath, hiddenCount };
}

export type PaneEntries = ReturnType<typeof usePaneEntries>;
