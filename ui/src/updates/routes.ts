// Host updates, their settings and their notices (counted while the vault
// is locked), handed to the feature's store.

import { type ToastTargets, toastTargets } from '../base/notices';
import { type EventRoute, fields, route, str } from '../events/router';
import { lockedCounts } from '../vault';
import type { HostUpdatesRow } from './types';
import { hostUpdatesChanged, openUpdatesTab, updateSettingsChanged } from './updates_store';

export interface UpdateEventTargets extends ToastTargets {
  hostUpdatesChanged?(info: unknown): void;
  updateSettingsChanged?(): void;
  openUpdatesView?(): void;
}

const defaults: UpdateEventTargets = {
  ...toastTargets,
  hostUpdatesChanged: (info) => hostUpdatesChanged(info as HostUpdatesRow),
  updateSettingsChanged,
  openUpdatesView: () => openUpdatesTab(),
};

export function updateRoutes(targets: UpdateEventTargets = defaults): Record<string, EventRoute> {
  return {
    hostUpdatesChanged: route('unlocked', (d) => targets.hostUpdatesChanged?.(fields(d).info)),
    updateSettingsChanged: route('unlocked', () => targets.updateSettingsChanged?.()),
    updatesNotice: route('always', (data, { unlocked, page }) => {
      if (!unlocked) {
        lockedCounts(page).updates += 1;
        return;
      }
      const d = fields(data);
      targets.toast?.(d.failed === true ? 'error' : 'info', str(d.message), [
        { label: 'Show', ariaLabel: 'Show in the Updates view', run: () => targets.openUpdatesView?.() },
      ]);
    }),
  };
}
