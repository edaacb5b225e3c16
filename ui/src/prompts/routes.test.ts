// Where the engine's questions go, and under which vault state.

import { describe } from 'vitest';

import { itRoutesEach } from '../test/route_harness';
import { promptRoutes } from './routes';

describe('routing', () => {
  itRoutesEach(promptRoutes, [
    ['prompt', { id: 'p-1', kind: 'password' }, 'always', ['enqueuePrompt', { id: 'p-1', kind: 'password' }]],
    ['promptCancelled', { id: 'p-1' }, 'always', ['removePrompt', 'p-1']],
    ['promptAnswered', 'p-2', 'always', ['removePrompt', 'p-2']],
  ]);
});
