// The automatic backup's status and the notice of a failed run.

import { type ToastTargets, toastTargets } from '../base/notices';
import { openSettings } from '../base/ui_store';
import { type EventRoute, fields, pageValue, route } from '../events/router';
import { backupStore, setBackupStatus } from './backup_store';

export interface BackupStatusData {
  lastError?: string | null;
  lastErrorAt?: number | null;
  [key: string]: unknown;
}

export interface BackupEventTargets extends ToastTargets {
  backupStatus?(): BackupStatusData | null | undefined;
  setBackupStatus?(status: unknown): void;
  openSettings?(page: string): void;
}

const defaults: BackupEventTargets = {
  ...toastTargets,
  openSettings,
  backupStatus: () => backupStore.getState().status as BackupStatusData | null,
  setBackupStatus,
};

export function backupRoutes(targets: BackupEventTargets = defaults): Record<string, EventRoute> {
  return {
    backupStatusChanged: route('unlocked', (data, { isMainWindow, page }) => {
      const status = fields(data) as BackupStatusData;
      const previous = targets.backupStatus?.();
      const { lastError, lastErrorAt } = status;
      // The failure this page announced last, whichever window's router saw it.
      const announced = pageValue(page, 'announcedBackupFailure', () => ({ at: null as number | null }));
      if (
        isMainWindow &&
        lastError &&
        typeof lastErrorAt === 'number' &&
        previous &&
        previous.lastErrorAt !== lastErrorAt &&
        announced.at !== lastErrorAt
      ) {
        announced.at = lastErrorAt;
        targets.showNotice?.({
          id: 'backupFailed',
          what: 'backup failure',
          once: `backup:${lastErrorAt}`,
          kind: 'error',
          message: `The automatic backup failed: ${lastError}`,
          actions: [{ label: 'Backup settings', run: () => targets.openSettings?.('backup') }],
        });
      }
      targets.setBackupStatus?.(status);
    }),
  };
}
