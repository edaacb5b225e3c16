// Where fleet runs' events go, and when an open output panel refreshes.

import { afterEach, describe, expect, it, vi } from 'vitest';

import { itRoutesEach, type RouteSetup, routeSetup } from '../test/route_harness';
import { type FleetEventTargets, fleetRoutes } from './routes';

const setup = (options: RouteSetup<FleetEventTargets> = {}) => routeSetup(fleetRoutes, options);

afterEach(() => {
  vi.useRealTimers();
});

describe('routing', () => {
  itRoutesEach(fleetRoutes, [
    ['fleetRunChanged', { run: { id: 'r' } }, 'unlocked', ['fleetRunChanged', { id: 'r' }]],
    ['fleetRunsRemoved', { ids: ['r1', 'r2'] }, 'unlocked', ['fleetRunsRemoved', ['r1', 'r2']]],
  ]);
});

describe('fleet output', () => {
  it('refreshes an open output panel once, a second after the first change', async () => {
    vi.useFakeTimers();
    let open: number | null = 2;
    const { send, named } = setup({ targets: { fleetHostChanged: () => open } });
    send('fleetHostChanged', { runId: 'run-1', result: { index: 2 } });
    await vi.advanceTimersByTimeAsync(500);
    send('fleetHostChanged', { runId: 'run-1', result: { index: 2 } });
    await vi.advanceTimersByTimeAsync(500);
    expect(named('refreshFleetOutput')).toEqual([['refreshFleetOutput', 'run-1', 2]]);
    open = null;
    send('fleetHostChanged', { runId: 'run-1', result: { index: 2 } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(named('refreshFleetOutput')).toHaveLength(1);
  });
});
