// Where sessions, profiles and highlight sets go, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { terminalRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(terminalRoutes, [
    ['profilesChanged', undefined, 'unlocked', ['refreshProfiles']],
    ['highlightSetsChanged', undefined, 'unlocked', ['refreshHighlightSets']],
    ['sessionChanged', { session: { id: 's-1' } }, 'always', ['setSession', { id: 's-1' }]],
  ]);
});
