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
  // folder changes, so the pane draws again, and sorts its listing again,
  // only then, not on every progress step of the queue.
  const working = useStore(transfersStore, (s) => workingFileNames(s.list, endpoint, listing?.path ?? null));
  const entries = useMemo(
    () => sortEntries((listing?.entries ?? []).filter((e) => !working.has(e.name)), sort, showHidden),
    [listing, sort, showHidden, working],
  );
  const order = useMemo(() => entries.map((e) => e.path), [entries]);
  const byPath = useMemo(() => new Map(entries.map((e) => [e.path, e])), [entries]);
  const hiddenCount = (listing?.entries ?? []).filter((e) => e.hidden).length;

  function toggleHidden() {
    const next = !showHidden;
    setShowHidden(next);
    localStorage.setItem(hiddenKey(spec.target), next ? '1' : '0');
  }

  return { sort, setSort, showHidden, toggleHidden, entries, order, byPath, hiddenCount };
}

export type PaneEntries = ReturnType<typeof usePaneEntries>;
