// Dragging the tree's rows: a row shows where a dragged node would land
// (before, inside or after it), a drop moves the node there, and a drop on
// the tree's empty part moves it to the end of the top level.

import { type DragEvent, useRef, useState } from 'react';

import type { NodeRef } from '../base/api/types';
import { moveNodeTo } from './actions';
import { computeDrop, type DropPosition, dropOnEmptyArea, dropPosition } from './drag';
import { parseNodeKey, type TreeIndex } from './tree_index';
import type { Row } from './tree_rows';

const NODE_TYPE = 'application/x-qor-node';

// `unfold` opens a group that a node is dropped into.
export function useTreeDrag(index: TreeIndex, unfold: (groupId: string) => void) {
  const [drop, setDrop] = useState<{ key: string; position: DropPosition } | null>(null);
  const dragged = useRef<NodeRef | null>(null);

  function onDragOver(event: DragEvent, row: Row) {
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

  function onDrop(event: DragEvent, row: Row) {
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
    if (position === 'inside' && row.kind === 'group') unfold(row.group.id);
    void moveNodeTo(node, move.parent, move.index);
  }

  // A row's part: it can be dragged, and takes drops.
  const rowDrag = (row: Row) => ({
    draggable: true,
    onDragStart: (e: DragEvent) => {
      dragged.current = parseNodeKey(row.key);
      e.dataTransfer.setData(NODE_TYPE, row.key);
      e.dataTransfer.setData('text/plain', row.kind === 'host' ? row.host.name : row.group.name);
      e.dataTransfer.effectAllowed = 'move';
    },
    onDragEnd: () => {
      dragged.current = null;
      setDrop(null);
    },
    onDragOver: (e: DragEvent) => onDragOver(e, row),
    onDragLeave: () => setDrop((d) => (d?.key === row.key ? null : d)),
    onDrop: (e: DragEvent) => onDrop(e, row),
  });

  // The tree's own part, for drops beside the rows.
  const listDrop = {
    onDragOver: (e: DragEvent) => {
      if (dragged.current) {
        e.preventDefault();
        setDrop(null);
      }
    },
    onDrop: (e: DragEvent) => {
      const node = dragged.current;
      if (!node) return;
      e.preventDefault();
      const move = dropOnEmptyArea(index, node);
      void moveNodeTo(node, move.parent, move.index);
    },
  };

  const dropClass = (key: string) => (drop?.key === key ? ` drop-${drop.position}` : '');

  return { rowDrag, listDrop, dropClass };
}
