// Where host updates go, and their notices.

import { describe, expect, it } from 'vitest';

import type { ToastAction } from '../base/ui/toasts';
import { itRoutesEach, type RouteSetup, routeSetup } from '../test/route_harness';
import { type UpdateEventTargets, updateRoutes } from './routes';

const setup = (options: RouteSetup<UpdateEventTargets> = {}) => routeSetup(updateRoutes, options);

describe('routing', () => {
  itRoutesEach(updateRoutes, [
    ['hostUpdatesChanged', { info: { hostId: 'h' } }, 'unlocked', ['hostUpdatesChanged', { hostId: 'h' }]],
    ['updateSettingsChanged', undefined, 'unlocked', ['updateSettingsChanged']],
  ]);
});

describe('notices', () => {
  it.each([
    [true, 'error'],
    [false, 'info'],
  ])('an updates notice (failed %s) is an %s toast that shows the Updates view', (failed, kind) => {
    const { send, named } = setup();
    send('updatesNotice', { hostId: 'h', message: 'web-1: 4 updates', failed });
    const [, shownKind, message, actions] = named('toast')[0]!;
    expect([shownKind, message]).toEqual([kind, 'web-1: 4 updates']);
    const [show] = actions as ToastAction[];
    expect([show?.label, show?.ariaLabel]).toEqual(['Show', 'Show in the Updates view']);
    show?.run();
    expect(named('openUpdatesView')).toHaveLength(1);
  });
});
