// Folder-sync pairs, their statuses and their notices (counted while the
// vault is locked).

import { type ToastTargets, toastTargets } from '../base/notices';
import { type EventRoute, fields, route, str } from '../events/router';
import { lockedCounts } from '../vault';
import { openSyncTab, putSyncStatus, reloadSyncPairs } from './sync_store';

export interface SyncEventTargets extends ToastTargets {
  syncPairsChanged?(): void;
  syncStatusChanged?(status: unknown): void;
  openSyncReview?(pairId: string): void;
}

const defaults: SyncEventTargets = {
  ...toastTargets,
  syncPairsChanged: () => void reloadSyncPairs(),
  syncStatusChanged: putSyncStatus,
  openSyncReview: (pairId) => openSyncTab(pairId),
};

function upperFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function syncRoutes(targets: SyncEventTargets = defaults): Record<string, EventRoute> {
  return {
    syncPairsChanged: route('unlocked', () => targets.syncPairsChanged?.()),
    syncStatusChanged: route('unlocked', (d) => targets.syncStatusChanged?.(fields(d).status)),
    syncNotice: route('always', (data, { unlocked, page }) => {
      if (!unlocked) {
        lockedCounts(page).sync += 1;
        return;
      }
      const d = fields(data);
      const pairName = str(d.pairName);
      const pairId = str(d.pairId);
      const text = `Folder sync, ${pairName}: ${upperFirst(str(d.message))}`;
      // A repeated notice replaces its twin instead of stacking.
      targets.dismissToast?.(text);
      targets.toast?.('info', text, [{ label: 'Review', ariaLabel: `Review ${pairName}`, run: () => targets.openSyncReview?.(pairId) }]);
    }),
  };
}
