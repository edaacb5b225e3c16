// The rows of the tree in display order: each parent's groups first (each
// followed by its own rows when unfolded, or while a search runs), then its
// hosts.

import type { Group, Host } from '../base/api/types';
import type { SearchResult } from './search';
import type { TreeIndex } from './tree_index';

export type Row =
  | { key: string; kind: 'group'; group: Group; depth: number; parent: string | null }
  | { key: string; kind: 'host'; host: Host; depth: number; parent: string | null };

export function visibleRows(index: TreeIndex, search: SearchResult | null, collapsed: Set<string>): Row[] {
  const rows: Row[] = [];
  const walk = (parent: string | null, depth: number) => {
    if (depth > 10_000) return;
    for (const group of index.childGroups.get(parent) ?? []) {
      const key = `g:${group.id}`;
      if (search && !search.visible.has(key)) continue;
      rows.push({ key, kind: 'group', group, depth, parent });
      if (search || !collapsed.has(group.id)) walk(group.id, depth + 1);
    }
    for (const host of index.childHosts.get(parent) ?? []) {
      const key = `h:${host.id}`;
      if (search && !search.visible.has(key)) continue;
      rows.push({ key, kind: 'host', host, depth, parent });
    }
  };
  walk(null, 0);
  return rows;
}

// The number of hosts in a group's whole subtree.
export function hostCount(index: TreeIndex, groupId: string): number {
  let n = index.childHosts.get(groupId)?.length ?? 0;
  for (const g of index.childGroups.get(groupId) ?? []) n += hostCount(index, g.id);
  return n;
}

// The part of `text` to highlight: the first occurrence of the whole search.
export function matchRange(text: string, search: string): [number, number] | null {
  const q = search.trim().toLowerCase();
  if (!q) return null;
  const at = text.toLowerCase().indexOf(q);
  return at < 0 ? null : [at, at + q.length];
}
