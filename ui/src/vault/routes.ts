// The vault's own event: the gate follows the status, a lock resets the
// window, and an unlock sums up the notices counted while it was locked.

import { setVault } from '../base/core_data';
import type { VaultStatus } from '../base/api/types';
import { resetOnLock } from '../base/reset';
import { type EventRoute, pageValue, route, type RouterPageState } from '../events/router';

// Notices that arrive while the vault is locked are only counted; the
// counts are summed up once at the next unlock.
export interface LockedCounts {
  updates: number;
  sync: number;
}

export function lockedCounts(page: RouterPageState): LockedCounts {
  return pageValue(page, 'lockedCounts', () => ({ updates: 0, sync: 0 }));
}

export interface VaultEventTargets {
  setVault?(status: VaultStatus): void;
  showLockedSummary?(counts: LockedCounts): void;
  resetOnLock?(): void;
}

export function vaultRoutes(targets: VaultEventTargets = { setVault, resetOnLock }): Record<string, EventRoute> {
  return {
    vaultChanged: route('always', (data, { unlocked, isMainWindow, page }) => {
      const status = data as VaultStatus;
      targets.setVault?.(status);
      if (status.state !== 'unlocked') {
        targets.resetOnLock?.();
        return;
      }
      if (unlocked) return;
      // Notices counted while locked are summed up once, in the main window.
      const counted = lockedCounts(page);
      const counts = { ...counted };
      counted.updates = 0;
      counted.sync = 0;
      if (isMainWindow && (counts.updates > 0 || counts.sync > 0)) targets.showLockedSummary?.(counts);
    }),
  };
}
