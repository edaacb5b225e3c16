// The demo's stand-in for the Known hosts page: forgetting a key, and a
// known_hosts file with nothing new in it.

import { type DemoEngine, reply, unit } from '../base/api/demo/demo_engine';

export function addKnownHostsDemo(e: DemoEngine): void {
  e.handle('deleteKnownHost', (r) => {
    e.knownHosts = e.knownHosts.filter((k) => k.id !== r.id);
    e.emit('knownHostsChanged');
    return unit;
  });
  e.handle('importKnownHosts', () => reply('importReport', { groupsCreated: 0, hostsCreated: 0, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] }));
}
