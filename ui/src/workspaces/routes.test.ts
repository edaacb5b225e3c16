// Where a change of the saved workspaces goes, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { workspaceRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(workspaceRoutes, [
    ['workspacesChanged', undefined, 'unlocked', ['workspacesChanged']],
  ]);
});
