// The inventory tree and the accounts it shows under each host.

import { reloadAccountsOrThrow } from '../base/accounts';
import { errorMessage, isApiError } from '../base/api/errors';
import { refreshTree } from '../base/core_data';
import { type ToastTargets, toastTargets } from '../base/notices';
import { type EventRoute, route } from '../events/router';

export interface TreeEventTargets extends ToastTargets {
  refreshTree?(): Promise<unknown> | void;
  // File tabs are titled after their hosts.
  retitleFileTabs?(): void;
  // Rejects with the engine's error.
  reloadAccounts?(): Promise<unknown>;
}

const defaults: TreeEventTargets = {
  ...toastTargets,
  refreshTree,
  // Loaded with the main view, where file tabs live.
  retitleFileTabs: () => void import('../files').then((m) => m.retitleFileTabs()),
  reloadAccounts: reloadAccountsOrThrow,
};

export function treeRoutes(targets: TreeEventTargets = defaults): Record<string, EventRoute> {
  return {
    treeChanged: route('unlocked', () => {
      const loading = targets.refreshTree?.();
      void Promise.resolve(loading)
        .catch(() => undefined)
        .then(() => targets.retitleFileTabs?.());
    }),
    accountsChanged: route('unlocked', () => {
      targets.reloadAccounts?.().catch((error: unknown) => {
        // The gate covers the window already.
        if (isApiError(error) && error.code === 'locked') return;
        targets.toast?.('error', `Could not load accounts: ${errorMessage(error)}`, undefined);
      });
    }),
  };
}
