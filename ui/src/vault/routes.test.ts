// The vault's own event: a lock resets the window.

import { describe, expect, it } from 'vitest';

import { LOCKED, type RouteSetup, routeSetup } from '../test/route_harness';
import { type VaultEventTargets, vaultRoutes } from './routes';

const setup = (options: RouteSetup<VaultEventTargets> = {}) => routeSetup(vaultRoutes, options);

describe('vault changes', () => {
  it('resets on every change to a state other than unlocked', () => {
    const { send, named, calls } = setup({ vault: LOCKED });
    send('vaultChanged', LOCKED);
    send('vaultChanged', { state: 'uninitialized' });
    expect(named('resetOnLock')).toHaveLength(2);
    expect(calls[0]).toEqual(['setVault', LOCKED]);
  });
});
