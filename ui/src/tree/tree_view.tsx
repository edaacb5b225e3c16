// The inventory tree in the sidebar: folding, selection, keys, menus and
// drag and drop. Rows come from the core data store; changes go to the
// engine and come back through its events.

import { forwardRef, type KeyboardEvent, type MouseEvent, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';

import type { Host, NodeRef } from '../base/api/types';
import { openMenuAt, openMenuAtPointer } from '../base/ui/menu';
import { coreDataStore } from '../base/core_data';
import { treeHostMarks, treeNodeMarks } from '../base/main_view_slots';
import { readLocal, textList, writeLocal } from '../base/local';
import { useStore } from '../base/store';
import { openGroupDialog, openWizard } from '../base/ui_store';
import { connectHosts, deleteGroupFlow, deleteHostFlow, groupMenu, hostMenu, moveNodeTo, openServiceLink, serviceLinks } from './actions';
import { computeDrop, type DropPosition, dropOnEmptyArea, dropPosition } from './drag';
import { searchTree } from './search';
import { buildTreeIndex, effectiveUsername, parseNodeKey } from './tree_index';
import { hostCount, matchRange, type Row, visibleRows } from './tree_rows';

const NODE_TYPE = 'application/x-qor-node';

export interface TreeHandle {
  focusFirst(): void;
  firstHost(): Host | null;
}

function Highlight({ text, search }: { text: string; search: string }) {
  const range = matchRange(text, search);
  if (!range) return <>{text}</>;
  return (
    <>
      {text.slice(0, range[0])}
      <mark>{text.slice(range[0], range[1])}</mark>
      {text.slice(range[1])}
    </>
  );
}

function loginText(username: string, host: Host): string {
  const port = Number(host.port) !== 22 ? `:${host.port}` : '';
  return username ? `${username}@${host.address}${port}` : `${host.address}${port}`;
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
  const [drop, setDrop] = useState<{ key: string; position: DropPosition } | null>(null);
  const dragged = useRef<NodeRef | null>(null);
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

  function onDragOver(event: React.DragEvent, row: Row) {
    if (!dragged.current) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const position = dropPosition(row.kind, event.clientY - rect.top, rect.height);
    const target: NodeRef = row.kind === 'group' ? { kind: 'group', id: row.group.id } : { kind: 'host', id: row.host.id };
    if (!computeDrop(index, dragged.current, target, position)) {
      setDrop(null);
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = 'move';
    setDrop({ key: row.key, position });
  }

  function onDrop(event: React.DragEvent, row: Row) {
    const node = dragged.current ?? parseNodeKey(event.dataTransfer.getData(NODE_TYPE));
    setDrop(null);
    if (!node) return;
    event.preventDefault();
    event.stopPropagation();
    const rect = event.currentTarget.getBoundingClientRect();
    const position = dropPosition(row.kind, event.clientY - rect.top, rect.height);
    const target: NodeRef = row.kind === 'group' ? { kind: 'group', id: row.group.id } : { kind: 'host', id: row.host.id };
    const move = computeDrop(index, node, target, position);
    if (!move) return;
    if (position === 'inside' && row.kind === 'group') setFold(row.group.id, false);
    void moveNodeTo(node, move.parent, move.index);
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
      onDragOver={(e) => {
        if (dragged.current) {
          e.preventDefault();
          setDrop(null);
        }
      }}
      onDrop={(e) => {
        const node = dragged.current;
        if (!node) return;
        e.preventDefault();
        const move = dropOnEmptyArea(index, node);
        void moveNodeTo(node, move.parent, move.index);
      }}
    >
      {rows.map((row, i) => {
        const inNotes = result?.inNotes.has(row.key) ?? false;
        const isSel = selected.has(row.key);
        const dropClass = drop?.key === row.key ? ` drop-${drop.position}` : '';
        const common = {
          'data-key': row.key,
          role: 'treeitem',
          tabIndex: row.key === tabKey ? 0 : -1,
          'aria-selected': isSel,
          'aria-level': row.depth + 1,
          draggable: true,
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
          onDragStart: (e: React.DragEvent) => {
            dragged.current = parseNodeKey(row.key);
            e.dataTransfer.setData(NODE_TYPE, row.key);
            e.dataTransfer.setData('text/plain', row.kind === 'host' ? row.host.name : row.group.name);
            e.dataTransfer.effectAllowed = 'move';
          },
          onDragEnd: () => {
            dragged.current = null;
            setDrop(null);
          },
          onDragOver: (e: React.DragEvent) => onDragOver(e, row),
          onDragLeave: () => setDrop((d) => (d?.key === row.key ? null : d)),
          onDrop: (e: React.DragEvent) => onDrop(e, row),
        };
        if (row.kind === 'group') {
          const g = row.group;
          const folded = isFolded(g.id);
          const color = typeof g.color === 'string' ? g.color : undefined;
          return (
            <div
              key={row.key}
              {...common}
              aria-expanded={!folded}
              aria-label={inNotes ? `${g.name}, found in notes` : g.name}
              className={`tree-row group-row${isSel ? ' selected' : ''}${dropClass}`}
            >
              <button
                type="button"
                tabIndex={-1}
                className={`fold${folded ? ' folded' : ''}`}
                aria-label={folded ? `Expand ${g.name}` : `Collapse ${g.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setFold(g.id, !folded);
                }}
              >
                ▾
              </button>
              <svg className="folder" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" style={color ? { color } : undefined}>
                <path fill="currentColor" d="M1 3h5l1.5 1.5H15V13H1V3Z" />
              </svg>
              <span className="row-name">
                <Highlight text={g.name} search={search} />
              </span>
              {inNotes && <span className="chip notes-chip">in notes</span>}
              {treeNodeMarks.map((Mark, i) => (
                <Mark key={i} node={{ kind: 'group', id: g.id }} record={g} />
              ))}
              <span className="row-count">{hostCount(index, g.id)}</span>
              <button
                type="button"
                tabIndex={-1}
                className="row-more"
                aria-label={`More actions for group ${g.name}`}
                title={`More actions for group ${g.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  menuFor(row, e.currentTarget);
                }}
              >
                ⋯
              </button>
            </div>
          );
        }
        const h = row.host;
        const tags = Array.isArray(h.tags) ? (h.tags as string[]) : [];
        const links = serviceLinks(h);
        const color = typeof h.color === 'string' ? h.color : undefined;
        return (
          <div
            key={row.key}
            {...common}
            aria-label={inNotes ? `${h.name}, found in notes` : h.name}
            className={`tree-row host-row${isSel ? ' selected' : ''}${dropClass}`}
          >
            <span className="dot" style={color ? { background: color } : undefined} aria-hidden="true" />
            <span className="host-text">
              <span className="row-name">
                <Highlight text={h.name} search={search} />
              </span>
              <span className="row-login">{loginText(effectiveUsername(index, h), h)}</span>
            </span>
            <span className="row-marks">
              {inNotes ? (
                <span className="chip notes-chip">in notes</span>
              ) : (
                tags.length > 0 && (
                  <span className="row-tags">
                    {tags.slice(0, 2).map((t) => (
                      <span key={t} className="chip">
                        {t}
                      </span>
                    ))}
                    {tags.length > 2 && <span className="chip">+{tags.length - 2}</span>}
                  </span>
                )
              )}
              {treeNodeMarks.map((Mark, i) => (
                <Mark key={i} node={{ kind: 'host', id: h.id }} record={h} />
              ))}
              {treeHostMarks.map((Mark, i) => (
                <Mark key={i} host={h} />
              ))}
              {links.length > 0 && (
                <button
                  type="button"
                  tabIndex={-1}
                  className="row-mark"
                  aria-label={links.length === 1 ? `Open ${links[0]!.label}` : `Service links of ${h.name}`}
                  title={links.length === 1 ? links[0]!.url : `Service links of ${h.name}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    if (links.length === 1) void openServiceLink(links[0]!);
                    else
                      openMenuAt(
                        e.currentTarget,
                        `Service links of ${h.name}`,
                        links.map((l) => ({ label: `Open ${l.label}`, hint: l.url, onSelect: () => void openServiceLink(l) })),
                      );
                  }}
                >
                  ↗
                </button>
              )}
            </span>
            <button
              type="button"
              tabIndex={-1}
              className="row-connect"
              aria-label={`Connect to ${h.name}`}
              title="Connect"
              onClick={(e) => {
                e.stopPropagation();
                connectHosts([h]);
              }}
            >
              Connect
            </button>
          </div>
        );
      })}
    </div>
  );
});
