// Where key deployments and key operations go, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { keyRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(keyRoutes, [
    ['keyDeploymentsChanged', undefined, 'always', ['keyDeploymentsChanged']],
    ['keyOperationProgress', { operationId: 'op-1', result: { ok: 1 } }, 'always', ['keyOperationProgress', 'op-1', { ok: 1 }]],
  ]);
});
