// What a pane shows, chosen in the pane itself: this computer or a saved
// host, found by name, address or tag.

import { useMemo, useState } from 'react';

import { env } from '../base/api/env';
import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { compareNames } from '../base/names';

function tagsOf(host: Host): string[] {
  return Array.isArray(host.tags) ? host.tags.filter((t): t is string => typeof t === 'string') : [];
}

// By name as the tree orders names, as the user looks for them, whatever
// their place in the tree. The pane's location list lists them so too.
export function matchingHosts(hosts: Host[], filter: string): Host[] {
  const words = filter.trim().toLowerCase();
  const found = words === '' ? hosts : hosts.filter((h) => [h.name, h.address, ...tagsOf(h)].some((text) => text.toLowerCase().includes(words)));
  return [...found].sort((a, b) => compareNames(a.name, b.name));
}

export function HostChooser({ onChoose }: { onChoose(host: Host | null): void }) {
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const [filter, setFilter] = useState('');
  const shown = useMemo(() => matchingHosts(hosts, filter), [hosts, filter]);
  const local = env().capabilities.localFiles && filter.trim() === '';
  return (
    <div className="file-chooser">
      <h3>Choose what this pane shows</h3>
      <input type="search" aria-label="Filter hosts" placeholder="Filter hosts" value={filter} autoFocus
        onChange={(e) => setFilter(e.target.value)} />
      <div className="file-chooser-list">
        {local && (
          <button type="button" className="file-chooser-item" onClick={() => onChoose(null)}>
            <strong>This computer</strong>
          </button>
        )}
        {shown.map((h) => (
          <button key={h.id} type="button" className="file-chooser-item" onClick={() => onChoose(h)}>
            <strong>{h.name}</strong>
            <span className="muted">{h.address}</span>
          </button>
        ))}
        {shown.length === 0 && <p className="file-pane-note">No hosts match.</p>}
      </div>
    </div>
  );
}
