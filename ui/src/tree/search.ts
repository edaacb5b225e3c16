// Which rows show for a search, and which were found only through notes.

import type { Group, Host } from '../base/api/types';
import { ancestorChain, effectiveUsername, parentOfGroup, parentOfHost, subtree, type TreeIndex } from './tree_index';

export interface SearchResult {
  // Keys ("g:{id}", "h:{id}") of the rows to show.
  visible: Set<string>;
  // Keys of rows that matched only through their notes.
  inNotes: Set<string>;
}

export function searchWords(text: string): string[] {
  const t = text.trim().toLowerCase();
  return t ? t.split(/\s+/) : [];
}

function everyWord(words: string[], text: string): boolean {
  const lower = text.toLowerCase();
  return words.every((w) => lower.includes(w));
}

export function hostSearchText(index: TreeIndex, host: Host): string {
  const username = effectiveUsername(index, host);
  const tags = Array.isArray(host.tags) ? (host.tags as string[]) : [];
  return [host.name, host.address, username, ...tags, `${username}@${host.address}`].join('\n');
}

function notesOf(node: Host | Group): string {
  return typeof node.notes === 'string' ? node.notes : '';
}

export function searchTree(index: TreeIndex, text: string): SearchResult | null {
  const words = searchWords(text);
  if (words.length === 0) return null;
  const visible = new Set<string>();
  const inNotes = new Set<string>();
  const showAncestors = (groupId: string | null) => {
    for (const g of ancestorChain(index, groupId)) visible.add(`g:${g.id}`);
  };
  for (const host of index.hosts.values()) {
    const plain = hostSearchText(index, host);
    const key = `h:${host.id}`;
    if (everyWord(words, plain)) visible.add(key);
    else if (everyWord(words, `${plain}\n${notesOf(host)}`)) {
      visible.add(key);
      inNotes.add(key);
    } else continue;
    showAncestors(parentOfHost(index, host));
  }
  for (const group of index.groups.values()) {
    const key = `g:${group.id}`;
    if (everyWord(words, group.name)) {
      // Matched by name.
    } else if (everyWord(words, `${group.name}\n${notesOf(group)}`)) inNotes.add(key);
    else continue;
    visible.add(key);
    showAncestors(parentOfGroup(index, group));
    const inside = subtree(index, group.id);
    for (const g of inside.groups) visible.add(`g:${g.id}`);
    for (const h of inside.hosts) visible.add(`h:${h.id}`);
  }
  return { visible, inNotes };
}
