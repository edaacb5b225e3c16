// The demo's stand-in for folder sync: one pair that ran a while ago.

import { type DemoEngine, demoId, type Rec, reply, unit } from '../base/api/demo/demo_engine';

export function addSyncDemo(e: DemoEngine): void {
  const pairs: Rec[] = [
    {
      id: 'sync-site', name: 'Site files to web-1', hostId: 'h-web1', accountId: null, localPath: '/home/demo/Projects/site',
      remotePath: '/home/deploy/releases', direction: 'localToRemote', mode: 'notify', deletions: 'trash', ignore: ['.git', '*.tmp'],
      remoteIntervalSecs: 300, useInotify: false, deleteLimitCount: 50, deleteLimitPercent: 25, trashRetentionDays: 30, enabled: true, initialized: true,
    },
  ];
  const lastRun = Date.now() - 40 * 60_000;
  e.handle('listSyncPairs', () => reply('syncPairs', pairs));
  e.handle('saveSyncPair', (r) => {
    const p = { ...(r.pair as Rec) };
    if (!p.id) p.id = demoId('sync');
    pairs.splice(0, pairs.length, ...pairs.filter((x) => x.id !== p.id), p);
    e.emit('syncPairsChanged');
    return reply('syncPair', p);
  });
  e.handle('deleteSyncPair', (r) => {
    pairs.splice(0, pairs.length, ...pairs.filter((x) => x.id !== r.id));
    e.emit('syncPairsChanged');
    return unit;
  });
  e.handle('listSyncStatus', () =>
    reply('syncStatuses', pairs.map((p) => ({ pairId: p.id, state: { state: p.enabled ? 'idle' : 'disabled' }, lastRunAt: lastRun, lastChanges: 3, pending: null, detection: 'polling' }))),
  );
  for (const cmd of ['syncNow', 'syncApprove', 'syncDismiss']) e.handle(cmd, () => unit);
  e.handle('syncLog', () =>
    reply('syncLog', [
      { at: lastRun, level: 'info', message: 'copied 3 files', path: null },
      { at: lastRun - 60_000, level: 'warning', message: 'skipped a file that changed while it was read', path: 'index.html' },
    ]),
  );
  e.handle('setSyncPaused', (r) => {
    e.settings = { ...e.settings, syncPaused: Boolean(r.paused) };
    e.emit('settingsChanged', e.settings);
    return unit;
  });

}
