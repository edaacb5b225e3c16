// What a file pane's list answers to: a double click, its two context menus
// (from the pointer and from the keyboard) and its keys.

import type { KeyboardEvent, MouseEvent, RefObject } from 'react';

import { openMenuAt, openMenuAtPointer } from '../base/ui/menu';
import type { PaneEntries } from './pane_entries';
import type { PaneListing } from './pane_listing';
import { entryMenu, folderMenu } from './pane_menus';
import type { PaneOperations } from './pane_operations';
import type { PaneSelection } from './pane_selection';
import type { PaneTransfers } from './pane_transfers';
import { isMoveKey, moveCursor, only, selectAll, toggleCursor } from './selection';
import { isFolder } from './sorting';
import type { FsEntry } from './types';

export interface PaneCommandsOptions {
  pane: PaneListing;
  view: PaneEntries;
  picked: PaneSelection;
  ops: PaneOperations;
  xfer: PaneTransfers;
  terminalHere: ((folder: string) => void) | undefined;
  listRef: RefObject<HTMLTableElement | null>;
}

export function paneCommands({ pane, view, picked, ops, xfer, terminalHere, listRef }: PaneCommandsOptions) {
  const { listing, current } = pane;
  const { order, byPath } = view;
  const { sel, setSel, selectedSet, acting, selectedEntries } = picked;

  function menuFor(items: FsEntry[]) {
    if (current === null) return null;
    return items.length > 0
      ? entryMenu(items, current, { ...ops.entryActions, ...xfer.entryActions() })
      : folderMenu(current, view.showHidden, {
          newFolder: () => ops.setDialog({ kind: 'newFolder' }),
          newFile: () => ops.setDialog({ kind: 'newFile' }),
          refresh: () => void pane.reload(),
          terminalHere,
          copyPaths: ops.entryActions.copyPaths,
          toggleHidden: view.toggleHidden,
          ...xfer.folderActions,
        });
  }

  // A double click does what the entry's menu offers first.
  function activate(entry: FsEntry) {
    if (isFolder(entry)) return ops.openEntry(entry);
    if (current !== null) entryMenu([entry], current, { ...ops.entryActions, ...xfer.entryActions() }).primary?.();
  }

  function onRowMenu(e: MouseEvent, entry: FsEntry) {
    e.preventDefault();
    e.stopPropagation();
    // A right click on an entry outside the selection selects it first.
    const next = selectedSet.has(entry.path) ? sel : only(entry.path);
    setSel(next);
    const menu = menuFor(picked.chosen(next.selected));
    if (menu) openMenuAtPointer(e, menu.label, menu.items);
  }

  function onEmptyMenu(e: MouseEvent) {
    e.preventDefault();
    const menu = menuFor([]);
    if (menu) openMenuAtPointer(e, menu.label, menu.items);
  }

  function onListKey(e: KeyboardEvent<HTMLTableElement>) {
    if (!listing) return;
    const cursorEntry = sel.cursor ? byPath.get(sel.cursor) : undefined;
    const ctrl = e.ctrlKey || e.metaKey;
    const { key, shiftKey: shift } = e;
    let handled = true;
    if (e.key === 'ArrowUp' && e.altKey) pane.goUp();
    else if (isMoveKey(key)) setSel((s) => moveCursor(s, order, key, { ctrl, shift }));
    else if (e.key === 'Enter') {
      const one = cursorEntry ?? (selectedEntries.length === 1 ? selectedEntries[0] : undefined);
      if (one) ops.openEntry(one);
    } else if (e.key === 'Backspace') pane.goUp();
    else if (e.key === 'F2' && acting.length === 1) ops.setEditing(acting[0]!.path);
    else if (e.key === 'Delete' && acting.length > 0) void ops.remove(acting);
    else if (e.key === 'F5') void pane.reload();
    else if (ctrl && e.key.toLowerCase() === 'a') setSel((s) => selectAll(s, order));
    else if (e.key === ' ') setSel(toggleCursor);
    else if (e.key === 'Escape' && sel.selected.length > 0) setSel((s) => ({ ...s, selected: [] }));
    else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      const menu = menuFor(cursorEntry ? (selectedSet.has(cursorEntry.path) ? acting : [cursorEntry]) : []);
      const row = cursorEntry ? listRef.current?.querySelector(`tr[data-path="${CSS.escape(cursorEntry.path)}"]`) : null;
      if (menu) openMenuAt(row ?? e.currentTarget, menu.label, menu.items);
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  return { activate, onRowMenu, onEmptyMenu, onListKey };
}
