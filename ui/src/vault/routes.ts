// The vault's own event: the gate follows the status, a lock resets the
// window, and an unlock sums up the notices counted while it was locked.

import { setVault } from '../base/core_data';
import type { VaultStatus } from '../base/api/types';
import { lockedNoticeViews, toastTargets } from '../base/notices';
import { resetOnLock } from '../base/reset';
import type { ToastAction } from '../base/ui/toasts';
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

const noticeCount = (n: number, what: string) => `${n} ${what} ${n === 1 ? 'notice' : 'notices'}`;

// "While Qorvane was locked: 2 host update notices and 1 folder sync
// notice.", with a way to each view that shows them.
export function lockedSummary(counts: LockedCounts): { message: string; actions: ToastAction[] } {
  const parts: string[] = [];
  const actions: ToastAction[] = [];
  if (counts.updates > 0) {
    parts.push(noticeCount(counts.updates, 'host update'));
    actions.push({ label: 'Updates', run: () => lockedNoticeViews.updates?.() });
  }
  if (counts.sync > 0) {
    parts.push(noticeCount(counts.sync, 'folder sync'));
    actions.push({ label: 'Folder sync', run: () => lockedNoticeViews.sync?.() });
  }
  return { message: `While Qorvane was locked: ${parts.join(' and ')}.`, actions };
}

function showLockedSummary(counts: LockedCounts): void {
  const { message, actions } = lockedSummary(counts);
  toastTargets.toast('info', message, actions);
}

export interface VaultEventTargets {
  setVault?(status: VaultStatus): void;
  showLockedSummary?(counts: LockedCounts): void;
  resetOnLock?(): void;
}

export function vaultRoutes(targets: VaultEventTargets = { setVault, resetOnLock, showLockedSummary }): Record<string, EventRoute> {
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
