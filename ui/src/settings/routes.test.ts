// Where settings, credentials and known hosts go, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { settingsRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(settingsRoutes, [
    ['credentialsChanged', undefined, 'unlocked', ['refreshCredentials']],
    ['knownHostsChanged', undefined, 'unlocked', ['refreshKnownHosts']],
    ['settingsChanged', { autoLockMinutes: 5 }, 'always', ['setSettings', { autoLockMinutes: 5 }]],
  ]);
});
