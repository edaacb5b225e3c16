// Where folder sync's events go, and its notices.

import { describe, expect, it } from 'vitest';

import type { ToastAction } from '../base/ui/toasts';
import { itRoutesEach, type RouteSetup, routeSetup } from '../test/route_harness';
import { type SyncEventTargets, syncRoutes } from './routes';

const setup = (options: RouteSetup<SyncEventTargets> = {}) => routeSetup(syncRoutes, options);

describe('routing', () => {
  itRoutesEach(syncRoutes, [
    ['syncPairsChanged', undefined, 'unlocked', ['syncPairsChanged']],
    ['syncStatusChanged', { status: { pairId: 'p' } }, 'unlocked', ['syncStatusChanged', { pairId: 'p' }]],
  ]);
});

describe('notices', () => {
  it('a sync notice replaces its twin and offers a review', () => {
    const { send, named, calls } = setup();
    send('syncNotice', { pairId: 'pair-1', pairName: 'Docs', message: 'conflict in a.txt' });
    const text = 'Folder sync, Docs: Conflict in a.txt';
    expect(calls.slice(0, 1)).toEqual([['dismissToast', text]]);
    const [, kind, message, actions] = named('toast')[0]!;
    expect([kind, message]).toEqual(['info', text]);
    const [review] = actions as ToastAction[];
    expect([review?.label, review?.ariaLabel]).toEqual(['Review', 'Review Docs']);
    review?.run();
    expect(named('openSyncReview')).toEqual([['openSyncReview', 'pair-1']]);
  });
});
