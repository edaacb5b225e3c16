// Host updates and their notices. The update views are still to come;
// until they register their targets only the notices show (or are counted
// while the vault is locked).

import { type ToastTargets, toastTargets } from '../base/notices';
import { type EventRoute, fields, route, str } from '../events/router';
import { lockedCounts } from '../vault';

export interface UpdateEventTargets extends ToastTargets {
  hostUpdatesChanged?(info: unknown): void;
  updateSettingsChanged?(): void;
  openUpdatesView?(): void;
}

export function updateRoutes(targets: UpdateEventTargets = toastTargets): Record<string, EventRoute> {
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
