// The backup's status and the notice of a failed run.

import { describe, expect, it } from 'vitest';

import type { ToastAction } from '../base/ui/toasts';
import { type RouteSetup, routeSetup } from '../test/route_harness';
import { type BackupEventTargets, backupRoutes } from './routes';

const setup = (options: RouteSetup<BackupEventTargets> = {}) => routeSetup(backupRoutes, options);

describe('notices', () => {
  describe('backup failures', () => {
    const failed = { lastError: 'disk full', lastErrorAt: 5000 };
    it.each([
      ['a new failure', { lastErrorAt: null }, failed, true, true],
      ['no stored status', null, failed, true, false],
      ['the same failure', { lastErrorAt: 5000 }, failed, true, false],
      ['no error', { lastErrorAt: null }, { lastError: null, lastErrorAt: null }, true, false],
      ['a session window', { lastErrorAt: null }, failed, false, false],
    ])('%s', (_case, previous, status, main, shown) => {
      const { send, named } = setup({ main, targets: { backupStatus: () => previous } });
      send('backupStatusChanged', status);
      const notices = named('showNotice');
      expect(notices).toHaveLength(shown ? 1 : 0);
      if (shown) {
        expect(notices[0]![1]).toMatchObject({
          id: 'backupFailed',
          what: 'backup failure',
          once: 'backup:5000',
          kind: 'error',
          message: 'The automatic backup failed: disk full',
        });
      }
      expect(named('setBackupStatus')).toEqual([['setBackupStatus', status]]);
    });

    it('announces one failure once even when the stored status lags', () => {
      const { send, named } = setup({ targets: { backupStatus: () => ({ lastErrorAt: null }) } });
      send('backupStatusChanged', failed);
      send('backupStatusChanged', failed);
      expect(named('showNotice')).toHaveLength(1);
      const [{ actions }] = [named('showNotice')[0]![1] as { actions: ToastAction[] }];
      actions[0]?.run();
      expect(named('openSettings')).toEqual([['openSettings', 'backup']]);
    });
  });
});

describe('the backup store behind the routes', () => {
  it('keeps each status it hears and announces a failure against the one it kept', async () => {
    const { backupStore, resetBackupOnLock } = await import('./backup_store');
    const { toastStore } = await import('../base/ui/toasts');
    resetBackupOnLock();
    toastStore.setState({ toasts: [] });
    const { send } = routeSetup(() => backupRoutes());
    const ok = { lastError: null, lastErrorAt: null, running: false };
    // Nothing was known before the first status: no announcement.
    send('backupStatusChanged', { lastError: 'disk full', lastErrorAt: 1000 });
    send('backupStatusChanged', ok);
    expect(backupStore.getState().status).toEqual(ok);
    send('backupStatusChanged', { lastError: 'no space left', lastErrorAt: 2000 });
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(['The automatic backup failed: no space left']);
    expect(backupStore.getState().status).toMatchObject({ lastErrorAt: 2000 });
  });
});
