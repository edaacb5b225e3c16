// Where a discovery scan's progress goes, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { discoveryRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(discoveryRoutes, [
    ['discoveryProgress', { scanId: 'x', probed: 1, total: 9, found: [] }, 'unlocked', ['discoveryProgress', { scanId: 'x', probed: 1, total: 9, found: [] }]],
  ]);
});
