// Where the activity log's events go, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { activityRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(activityRoutes, [
    ['activityAdded', { entry: { id: 4 } }, 'unlocked', ['activityAdded', { id: 4 }]],
    ['activityCleared', undefined, 'unlocked', ['activityCleared']],
  ]);
});
