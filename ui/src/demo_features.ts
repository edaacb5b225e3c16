// Every feature's stand-in in the offline demo. A feature adds one line
// here; its demo.ts adds the methods it sends to the demo's engine. Only the
// demo loads this list (base/api/demo.ts, which the program's build leaves
// out), so the program's page carries none of it.

import type { DemoPart } from './base/api/demo/demo_engine';
import { addActivityDemo } from './activity/demo';
import { addAdminDemo } from './admin/demo';
import { addBackupDemo } from './backup/demo';
import { addClipsDemo } from './clips/demo';
import { addDiscoveryDemo } from './discovery/demo';
import { addEditorsDemo } from './editors/demo';
import { addFilesDemo } from './files/demo';
import { addFleetDemo } from './fleet/demo';
import { addForwardsDemo } from './forwards/demo';
import { addKeysDemo } from './keys/demo';
import { addKnownHostsDemo } from './known_hosts/demo';
import { addMetricsDemo } from './metrics/demo';
import { addNotesDemo } from './notes/demo';
import { addPromptsDemo } from './prompts/demo';
import { addSessionLogsDemo } from './session_logs/demo';
import { addSyncDemo } from './sync/demo';
import { addTerminalDemo } from './terminal/demo';
import { addTreeDemo } from './tree/demo';
import { addUpdatesDemo } from './updates/demo';
import { addVaultDemo } from './vault/demo';
import { addWorkspacesDemo } from './workspaces/demo';

export const demoFeatures: DemoPart[] = [
  addVaultDemo,
  addActivityDemo,
  addTerminalDemo,
  addPromptsDemo,
  addTreeDemo,
  addEditorsDemo,
  addNotesDemo,
  addKeysDemo,
  addKnownHostsDemo,
  addAdminDemo,
  addClipsDemo,
  addFilesDemo,
  addForwardsDemo,
  addMetricsDemo,
  addSyncDemo,
  addSessionLogsDemo,
  addBackupDemo,
  addDiscoveryDemo,
  addFleetDemo,
  addUpdatesDemo,
  addWorkspacesDemo,
];
