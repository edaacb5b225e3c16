// Where the tree and its accounts go, and what a failed reload tells.

import { describe, expect, it } from 'vitest';

import { settle } from '../test/fake_bridge';
import { itRoutesEach, type RouteSetup, routeSetup } from '../test/route_harness';
import { type TreeEventTargets, treeRoutes } from './routes';

const setup = (options: RouteSetup<TreeEventTargets> = {}) => routeSetup(treeRoutes, options);

describe('routing', () => {
  itRoutesEach(treeRoutes, [
    ['treeChanged', undefined, 'unlocked', ['refreshTree']],
  ]);

  it('retitles file tabs once the tree has loaded', async () => {
    let loaded!: () => void;
    const { calls, send } = setup({ targets: { refreshTree: () => new Promise<void>((r) => (loaded = r)) } });
    send('treeChanged');
    await settle();
    expect(calls).toEqual([['refreshTree']]);
    loaded();
    await settle();
    expect(calls).toEqual([['refreshTree'], ['retitleFileTabs']]);
  });

  it.each([
    [{ code: 'locked', message: 'the vault is locked' }, []],
    [{ code: 'database', message: 'disk I/O error' }, [['toast', 'error', 'Could not load accounts: disk I/O error', undefined]]],
  ])('a failed accounts reload (%o) is told unless locked', async (failure, toasts) => {
    const { send, named } = setup({ targets: { reloadAccounts: () => Promise.reject(failure) } });
    send('accountsChanged');
    await settle();
    expect(named('toast')).toEqual(toasts);
  });
});
