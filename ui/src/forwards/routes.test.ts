// Where port forwards' events go, and the notices of forwards that fail.

import { describe, expect, it } from 'vitest';

import type { ToastAction } from '../base/ui/toasts';
import { itRoutesEach, type RouteSetup, routeSetup } from '../test/route_harness';
import { type ForwardEventTargets, forwardRoutes } from './routes';

const setup = (options: RouteSetup<ForwardEventTargets> = {}) => routeSetup(forwardRoutes, options);

describe('routing', () => {
  itRoutesEach(forwardRoutes, [
    ['forwardsChanged', undefined, 'unlocked', ['reloadForwards']],
    ['activeForwardRemoved', { id: 'fw-1' }, 'always', ['removeActiveForward', 'fw-1']],
  ]);
});

describe('notices', () => {
  it.each([
    ['a known host', 'web-1', 'web-1'],
    ['an unknown host', undefined, 'this host'],
  ])('a forward that did not start with its terminal, to %s', (_case, hostName, host) => {
    const { send, named } = setup({ targets: { hostName: () => hostName, showNotice: () => true } });
    send('forwardAutoStartFailed', { forwardId: 'fw-1', hostId: 'h-1', name: 'Admin UI', message: 'port in use' });
    const [, notice] = named('showNotice')[0]!;
    const { actions, ...rest } = notice as { actions: ToastAction[] };
    expect(rest).toEqual({
      id: 'forwardAutoStart',
      what: 'port forward',
      once: 'forward:fw-1',
      kind: 'warning',
      message: `Port forward "Admin UI" did not start with the terminal to ${host}: port in use`,
    });
    expect([actions[0]?.label, actions[0]?.ariaLabel]).toEqual(['Port forwards…', `Port forwards of ${host}`]);
    actions[0]?.run();
    expect(named('openForwardsDialog')).toEqual([['openForwardsDialog', 'h-1']]);
  });

  it('only the main window tells of a forward that did not start', () => {
    const { send, calls } = setup({ main: false });
    send('forwardAutoStartFailed', { forwardId: 'fw-1', hostId: 'h-1', name: 'x', message: 'y' });
    expect(calls).toEqual([]);
  });

  it('a tunnel failure is told once, and a forward that runs again may be told again', () => {
    const running = new Map<string, { state: unknown }>();
    const { send, named } = setup({
      targets: {
        activeForward: (id) => running.get(id),
        putActiveForward: (forward) => void running.set(forward.forwardId, forward),
        forwardName: () => 'Admin UI',
      },
    });
    const forward = (state: object) => ({ forward: { forwardId: 'fw-1', description: 'L 8080', state } });
    send('activeForwardChanged', forward({ state: 'active' }));
    send('activeForwardChanged', forward({ state: 'failed', error: 'connection refused' }));
    send('activeForwardChanged', forward({ state: 'failed', error: 'connection refused' }));
    expect(named('toast')).toEqual([['toast', 'error', 'Tunnel failed: Admin UI: connection refused', undefined]]);
    expect(named('forgetNotice')).toEqual([['forgetNotice', 'forward:fw-1']]);
  });
});
