// A file pane's selection over the entries it lists: which entries are
// selected, which an action applies to, their size, and a click's change.

import type { Dispatch, MouseEvent, SetStateAction } from 'react';
import { useMemo } from 'react';

import { clickSelect, type Selection, targets } from './selection';
import type { FsEntry } from './types';

export function usePaneSelection(sel: Selection, setSel: Dispatch<SetStateAction<Selection>>, byPath: Map<string, FsEntry>, order: string[]) {
  const selectedSet = useMemo(() => new Set(sel.selected), [sel.selected]);
  const chosen = (paths: string[]) => paths.map((p) => byPath.get(p)).filter((e): e is FsEntry => !!e);
  const acting = chosen(targets(sel));
  const selectedEntries = chosen(sel.selected);
  const selectedBytes = selectedEntries.filter((e) => e.kind === 'file').reduce((sum, e) => sum + e.size, 0);

  function onRowClick(e: MouseEvent, entry: FsEntry) {
    // Only the main button selects; the menu button's own click must not
    // narrow the selection its menu acts on.
    if (e.button !== 0) return;
    setSel((s) => clickSelect(s, order, entry.path, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
  }

  const clear = () => setSel((s) => ({ ...s, selected: [] }));

  return { sel, setSel, selectedSet, chosen, acting, selectedEntries, selectedBytes, onRowClick, clear };
}

export type PaneSelection = ReturnType<typeof usePaneSelection>;
