// Where a change of the saved dashboards goes, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { dashboardRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(dashboardRoutes, [
    ['dashboardsChanged', undefined, 'unlocked', ['dashboardsChanged']],
  ]);
});
