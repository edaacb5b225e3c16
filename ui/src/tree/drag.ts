// Where a dragged row lands: the drop position over a row, whether the drop
// is allowed, and the parent and index sent to the engine.

import type { NodeRef } from '../base/api/types';
import { isDescendantOrSelf, parentOfGroup, parentOfHost, type TreeIndex } from './tree_index';

export type DropPosition = 'before' | 'after' | 'inside';

// `offset` is the pointer's distance from the row's top edge.
export function dropPosition(kind: NodeRef['kind'], offset: number, height: number): DropPosition {
  if (kind === 'group') {
    if (offset < height / 4) return 'before';
    if (offset > (height * 3) / 4) return 'after';
    return 'inside';
  }
  return offset < height / 2 ? 'before' : 'after';
}

export interface Move {
  parent: string | null;
  index: number;
}

function parentOf(index: TreeIndex, node: NodeRef): string | null {
  if (node.kind === 'group') {
    const g = index.groups.get(node.id);
    return g ? parentOfGroup(index, g) : null;
  }
  const h = index.hosts.get(node.id);
  return h ? parentOfHost(index, h) : null;
}

function siblings(index: TreeIndex, kind: NodeRef['kind'], parent: string | null): string[] {
  return kind === 'group'
    ? (index.childGroups.get(parent) ?? []).map((g) => g.id)
    : (index.childHosts.get(parent) ?? []).map((h) => h.id);
}

export function dropAllowed(index: TreeIndex, dragged: NodeRef, target: NodeRef): boolean {
  if (dragged.kind === target.kind && dragged.id === target.id) return false;
  if (dragged.kind !== 'group') return true;
  // A group cannot go into itself or anything below it.
  const targetGroup = target.kind === 'group' ? target.id : parentOf(index, target);
  return !(targetGroup && isDescendantOrSelf(index, targetGroup, dragged.id));
}

// The move for a drop on a row, or null when refused.
export function computeDrop(index: TreeIndex, dragged: NodeRef, target: NodeRef, position: DropPosition): Move | null {
  if (!dropAllowed(index, dragged, target)) return null;
  if (position === 'inside') {
    if (target.kind !== 'group') return null;
    const others = siblings(index, dragged.kind, target.id).filter((id) => id !== dragged.id);
    return { parent: target.id, index: others.length };
  }
  const parent = parentOf(index, target);
  const others = siblings(index, dragged.kind, parent).filter((id) => id !== dragged.id);
  if (target.kind === dragged.kind) {
    const at = others.indexOf(target.id);
    if (at < 0) return { parent, index: others.length };
    return { parent, index: at + (position === 'after' ? 1 : 0) };
  }
  // Next to a node of the other kind: hosts go first among hosts, groups last among groups.
  return { parent, index: dragged.kind === 'host' ? 0 : others.length };
}

// Dropping on the empty area: the end of its kind at the top level.
export function dropOnEmptyArea(index: TreeIndex, dragged: NodeRef): Move {
  const others = siblings(index, dragged.kind, null).filter((id) => id !== dragged.id);
  return { parent: null, index: others.length };
}
