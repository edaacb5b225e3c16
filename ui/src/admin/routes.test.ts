// Where an admin set-up's progress goes, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { adminRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(adminRoutes, [
    ['adminSetupProgress', { operationId: 'op-2', result: { host: 'h' } }, 'always', ['adminSetupProgress', 'op-2', { host: 'h' }]],
  ]);
});
