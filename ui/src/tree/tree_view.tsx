// The inventory tree in the sidebar: folding, selection, keys and menus,
// over the rows of tree_row.tsx and the dragging of tree_drag.ts. Rows come
// from the core data store; changes go to the engine and come back through
// its events.

import { forwardRef, type KeyboardEvent, type MouseEvent, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';

import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { readLocal, textList, writeLocal } from '../base/local';
import { useStore } from '../base/store';
import { openMenuAt, openMenuAtPointer } from '../base/ui/menu';
import { openGroupDialog, openWizard } from '../base/ui_store';
import { connectHosts, deleteGroupFlow, deleteHostFlow, groupMenu, hostMenu } from './actions';
import { searchTree } from './search';
import { useTreeDrag } from './tree_drag';
import { buildTreeIndex } from './tree_index';
import { GroupRow, HostRow, type RowAttrs } from './tree_row';
import { type Row, visibleRows } from './tree_rows';

export interface TreeHandle {
  focusFirst(): void;
  firstHost(): Host | null;
}

export const TreeView = forwardRef<TreeHandle, { search: string; onSelectionHosts?(ids: string[]): void }>(function TreeView(
  { search, onSelectionHosts },
  ref,
) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const [collapsed, setCollapsed] = useState(() => new Set(readLocal('qor.collapsedGroups', [] as string[], textList)));
  const result = useMemo(() => searchTree(index, search), [index, search]);
  const rows = useMemo(() => visibleRows(index, result, collapsed), [index, result, collapsed]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // Selection drops rows that disappear; focus falls back to the first row.
  useEffect(() => {
    const keys = new Set(rows.map((r) => r.key));
    setSelected((s) => {
      const kept = new Set([...s].filter((k) => keys.has(k)));
      return kept.size === s.size ? s : kept;
    });
    if (focusKey && !keys.has(focusKey)) setFocusKey(rows[0]?.key ?? null);
  }, [rows, focusKey]);

  useEffect(() => {
    onSelectionHosts?.([...selected].filter((k) => k.startsWith('h:')).map((k) => k.slice(2)));
  }, [selected, onSelectionHosts]);

  function focusRow(key: string | null) {
    setFocusKey(key);
    if (key) listRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.focus();
  }

  useImperativeHandle(ref, () => ({
    focusFirst() {
      const first = rows[0];
      if (!first) return;
      setSelected(new Set([first.key]));
      setAnchor(first.key);
      focusRow(first.key);
    },
    firstHost() {
      const row = rows.find((r) => r.kind === 'host');
      return row?.kind === 'host' ? row.host : null;
    },
  }));

  function setFold(groupId: string, fold: boolean) {
    setCollapsed((c) => {
      const next = new Set(c);
      if (fold) next.add(groupId);
      else next.delete(groupId);
      writeLocal('qor.collapsedGroups', [...next]);
      return next;
    });
  }

  const isFolded = (groupId: string) => !result && collapsed.has(groupId);
  const drag = useTreeDrag(index, (groupId) => setFold(groupId, false));

  function range(from: string, to: string): string[] {
    const a = rows.findIndex((r) => r.key === from);
    const b = rows.findIndex((r) => r.key === to);
    if (a < 0 || b < 0) return [to];
    return rows.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.key);
  }

  function click(event: MouseEvent, row: Row) {
    if (event.shiftKey && anchor) {
      const span = range(anchor, row.key);
      setSelected((s) => new Set(event.ctrlKey ? [...s, ...span] : span));
    } else if (event.ctrlKey) {
      setSelected((s) => {
        const next = new Set(s);
        if (next.has(row.key)) next.delete(row.key);
        else next.add(row.key);
        return next;
      });
      setAnchor(row.key);
    } else {
      setSelected(new Set([row.key]));
      setAnchor(row.key);
    }
    setFocusKey(row.key);
  }

  // The hosts among the selected rows, in row order.
  function selectedHosts(keys: Set<string> = selected): Host[] {
    return rows.flatMap((r) => (r.kind === 'host' && keys.has(r.key) ? [r.host] : []));
  }

  function activate(row: Row) {
    if (row.kind === 'group') {
      setFold(row.group.id, !isFolded(row.group.id));
      return;
    }
    const chosen = selectedHosts();
    connectHosts(chosen.length >= 2 && selected.has(row.key) ? chosen : [row.host]);
  }

  function menuFor(row: Row, at: Element | MouseEvent, keys: Set<string> = selected) {
    const label = row.kind === 'host' ? `Actions for ${row.host.name}` : `Actions for group ${row.group.name}`;
    const items = row.kind === 'host' ? hostMenu(row.host, index, selectedHosts(keys)) : groupMenu(index, row.group);
    if (at instanceof Element) openMenuAt(at, label, items);
    else openMenuAtPointer(at, label, items);
  }

  function onKeyDown(event: KeyboardEvent, row: Row, i: number) {
    const go = (j: number) => {
      const target = rows[Math.max(0, Math.min(rows.length - 1, j))];
      if (!target) return;
      if (event.shiftKey && anchor) setSelected(new Set(range(anchor, target.key)));
      else if (!event.ctrlKey) {
        setSelected(new Set([target.key]));
        setAnchor(target.key);
      }
      focusRow(target.key);
    };
    switch (event.key) {
      case 'ArrowDown':
        go(i + 1);
        break;
      case 'ArrowUp':
        go(i - 1);
        break;
      case 'Home':
        go(0);
        break;
      case 'End':
        go(rows.length - 1);
        break;
      case 'ArrowRight':
        if (row.kind === 'group' && isFolded(row.group.id)) setFold(row.group.id, false);
        else if (row.kind === 'group' && rows[i + 1]?.parent === row.group.id) go(i + 1);
        break;
      case 'ArrowLeft':
        if (row.kind === 'group' && !isFolded(row.group.id) && !result) setFold(row.group.id, true);
        else if (row.parent) go(rows.findIndex((r) => r.key === `g:${row.parent}`));
        break;
      case 'Enter':
        activate(row);
        break;
      case ' ':
        setSelected((s) => {
          const next = new Set(s);
          if (next.has(row.key)) next.delete(row.key);
          else next.add(row.key);
          return next;
        });
        break;
      case 'Delete':
        if (row.kind === 'host') void deleteHostFlow(row.host);
        else void deleteGroupFlow(index, row.group);
        break;
      case 'F2':
        if (row.kind === 'host') openWizard({ mode: 'edit', hostId: row.host.id });
        else openGroupDialog({ mode: 'edit', groupId: row.group.id });
        break;
      case 'ContextMenu':
        menuFor(row, event.currentTarget);
        break;
      case 'F10':
        if (!event.shiftKey) return;
        menuFor(row, event.currentTarget);
        break;
      case 'a':
      case 'A':
        if (!event.ctrlKey) return;
        setSelected(new Set(rows.filter((r) => r.kind === 'host').map((r) => r.key)));
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

  if (rows.length === 0) {
    return (
      <div className="tree-empty">
        {result ? (
          <p>No hosts match.</p>
        ) : (
          <>
            <p>No hosts yet.</p>
            <button type="button" className="button primary" onClick={() => openWizard({ mode: 'add', groupId: null })}>
              Add your first host
            </button>
          </>
        )}
      </div>
    );
  }

  const tabKey = focusKey && rows.some((r) => r.key === focusKey) ? focusKey : rows[0]!.key;

  return (
    <div
      ref={listRef}
      className="tree"
      role="tree"
      aria-label="Hosts"
      aria-multiselectable="true"
      {...drag.listDrop}
    >
      {rows.map((row, i) => {
        const attrs: RowAttrs = {
          'data-key': row.key,
          role: 'treeitem',
          tabIndex: row.key === tabKey ? 0 : -1,
          'aria-selected': selected.has(row.key),
          'aria-level': row.depth + 1,
          style: { paddingLeft: 8 + row.depth * 14 },
          onClick: (e: MouseEvent) => click(e, row),
          onDoubleClick: () => activate(row),
          onKeyDown: (e: KeyboardEvent) => onKeyDown(e, row, i),
          onFocus: () => setFocusKey(row.key),
          onContextMenu: (e: MouseEvent) => {
            e.preventDefault();
            let keys = selected;
            if (!selected.has(row.key)) {
              keys = new Set([row.key]);
              setSelected(keys);
              setAnchor(row.key);
            }
            menuFor(row, e, keys);
          },
          ...drag.rowDrag(row),
        };
        const view = { attrs, index, search, inNotes: result?.inNotes.has(row.key) ?? false, isSel: selected.has(row.key), dropClass: drag.dropClass(row.key) };
        return row.kind === 'group' ? (
          <GroupRow key={row.key} row={row} {...view} folded={isFolded(row.group.id)} setFold={setFold} openMenu={(at) => menuFor(row, at)} />
        ) : (
          <HostRow key={row.key} row={row} {...view} />
        );
      })}
    </div>
  );
});
