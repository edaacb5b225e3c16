// Choosing the hosts that work on several at once covers: a filter, every
// host shown or none at once, and groups by their path, a group bringing
// every host in it and its subgroups. The run dialog and the update views
// choose with it.

import { useMemo, useState } from 'react';

import type { Tree } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { compareNames } from '../base/names';
import { useStore } from '../base/store';
import { buildTreeIndex, groupPath, subtree } from '../tree';

export interface Picked {
  hostIds: ReadonlySet<string>;
  groupIds: ReadonlySet<string>;
}

// Every host the choice covers: those chosen and those of the chosen groups.
export function pickedHosts(tree: Tree, picked: Picked): Set<string> {
  const index = buildTreeIndex(tree);
  const out = new Set([...picked.hostIds].filter((id) => index.hosts.has(id)));
  for (const id of picked.groupIds) if (index.groups.has(id)) for (const h of subtree(index, id).hosts) out.add(h.id);
  return out;
}

// Groups by path and hosts by name, as the tree orders names, filtered by
// the text (a group's path, a host's name or address); what is chosen stays
// in the list.
export function pickerLists(tree: Tree, picked: Picked, query: string) {
  const index = buildTreeIndex(tree);
  const q = query.trim().toLowerCase();
  const groups = tree.groups
    .map((g) => ({ id: g.id, path: groupPath(index, g.id) }))
    .filter((g) => q === '' || picked.groupIds.has(g.id) || g.path.toLowerCase().includes(q))
    .sort((a, b) => compareNames(a.path, b.path));
  const hosts = tree.hosts
    .filter((h) => q === '' || picked.hostIds.has(h.id) || h.name.toLowerCase().includes(q) || h.address.toLowerCase().includes(q))
    .sort((a, b) => compareNames(a.name, b.name));
  return { groups, hosts };
}

const flipped = (set: ReadonlySet<string>, id: string, on: boolean) => {
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
};

export function HostPicker({ picked, onChange, windows, placeholder = 'Filter hosts and groups' }: {
  picked: Picked;
  onChange(next: Picked): void;
  // Hosts known to run Windows, marked as such.
  windows?: ReadonlySet<string>;
  placeholder?: string;
}) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const [query, setQuery] = useState('');
  const { groups, hosts } = useMemo(() => pickerLists(tree, picked, query), [tree, picked, query]);
  const viaGroups = useMemo(() => pickedHosts(tree, { hostIds: new Set(), groupIds: picked.groupIds }), [tree, picked.groupIds]);
  const everyShown = hosts.length > 0 && hosts.every((h) => picked.hostIds.has(h.id) || viaGroups.has(h.id));
  const nothing = picked.hostIds.size === 0 && picked.groupIds.size === 0;
  return (
    <div className="host-picker">
      <div className="toolbar">
        <input type="search" className="input" placeholder={placeholder} aria-label={placeholder} value={query} onChange={(e) => setQuery(e.target.value)} />
        <button type="button" className="button small" disabled={everyShown} title="Choose every host listed"
          onClick={() => onChange({ ...picked, hostIds: new Set([...picked.hostIds, ...hosts.map((h) => h.id)]) })}>
          Select all
        </button>
        <button type="button" className="button small" disabled={nothing} title="Choose no host and no group"
          onClick={() => onChange({ hostIds: new Set(), groupIds: new Set() })}>
          Select none
        </button>
      </div>
      <ul className="fleet-picker-list">
        {groups.map((g) => (
          <li key={`g:${g.id}`}>
            <label>
              <input type="checkbox" checked={picked.groupIds.has(g.id)}
                onChange={(e) => onChange({ ...picked, groupIds: flipped(picked.groupIds, g.id, e.target.checked) })} />
              {`Group ${g.path}`}
            </label>
          </li>
        ))}
        {hosts.map((h) => {
          const inGroup = viaGroups.has(h.id) && !picked.hostIds.has(h.id);
          return (
            <li key={h.id}>
              <label title={inGroup ? 'Chosen with its group' : undefined}>
                <input type="checkbox" checked={inGroup || picked.hostIds.has(h.id)} disabled={inGroup}
                  onChange={(e) => onChange({ ...picked, hostIds: flipped(picked.hostIds, h.id, e.target.checked) })} />
                {h.name}
                {windows?.has(h.id) && <span className="chip">Windows</span>}
              </label>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
