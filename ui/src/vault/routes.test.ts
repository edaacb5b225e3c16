// The vault's own event: a lock resets the window.

import { describe, expect, it } from 'vitest';

import { LOCKED, type RouteSetup, routeSetup } from '../test/route_harness';
import { lockedNoticeViews } from '../base/notices';
import { lockedSummary, type VaultEventTargets, vaultRoutes } from './routes';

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

describe('the summary at unlock', () => {
  it.each([
    [{ updates: 1, sync: 0 }, 'While Qorvane was locked: 1 host update notice.', ['Updates']],
    [{ updates: 0, sync: 3 }, 'While Qorvane was locked: 3 folder sync notices.', ['Folder sync']],
    [{ updates: 2, sync: 1 }, 'While Qorvane was locked: 2 host update notices and 1 folder sync notice.', ['Updates', 'Folder sync']],
  ])('of %j', (counts, message, labels) => {
    const summary = lockedSummary(counts);
    expect(summary.message).toBe(message);
    expect(summary.actions.map((a) => a.label)).toEqual(labels);
  });

  it('opens the view each feature names', () => {
    const opened: string[] = [];
    lockedNoticeViews.updates = () => opened.push('updates');
    lockedNoticeViews.sync = () => opened.push('sync');
    for (const action of lockedSummary({ updates: 1, sync: 1 }).actions) action.run();
    expect(opened).toEqual(['updates', 'sync']);
  });
});
