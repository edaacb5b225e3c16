// Where the clips' events and the sudo offer go, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { clipsRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(clipsRoutes, [
    ['sudoPrompt', { sessionId: 's-1', offered: true }, 'always', ['setSudoOffer', 's-1', true]],
    ['clipsChanged', { hostId: null }, 'unlocked', ['clipsChanged', null]],
  ]);
});
