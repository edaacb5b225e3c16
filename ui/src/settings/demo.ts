// The demo's stand-in for importing a known_hosts file: nothing new in it.

import { type DemoEngine, reply } from '../base/api/demo/demo_engine';

export function addSettingsDemo(e: DemoEngine): void {
  e.handle('importKnownHosts', () => reply('importReport', { groupsCreated: 0, hostsCreated: 0, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] }));
}
