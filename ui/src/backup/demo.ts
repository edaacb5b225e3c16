// Backups: nothing is written anywhere; exports and automatic backups only
// count the demo's records and remember when they ran.

import { type DemoEngine, fail, type Rec, reply } from '../base/api/demo/demo_engine';

export function addBackupDemo(e: DemoEngine): void {
  const counts = () => ({
    groups: e.groups.length, hosts: e.hosts.length, accounts: e.accounts.length, credentials: e.credentials.length, keyDeployments: 0,
    knownHosts: e.knownHosts.length, profiles: e.profiles.length, highlightSets: 0, clips: 3, dashboards: 1, forwards: 2, syncPairs: 1, settings: 1,
    activity: e.activityLog.length, workspaces: 0,
  });
  const none = () => Object.fromEntries(Object.keys(counts()).map((k) => [k, 0]));
  const categories = ['hosts', 'credentials', 'knownHosts', 'profiles', 'clips', 'dashboards', 'forwards', 'syncPairs', 'settings', 'activity', 'workspaces'];
  const info = (path: string, encrypted: boolean, automatic: boolean) => ({
    path, formatVersion: 1, createdAt: Date.now() - 86_400_000, appVersion: '0.1.0-mock', encrypted, secretsIncluded: encrypted, categories, automatic,
  });
  const status: Rec = {
    schedule: { enabled: true, folder: '/home/demo/Documents/Qorvane backups', frequency: 'daily', keep: 7 },
    passphraseSet: true, lastBackupAt: Date.now() - 9 * 3_600_000, lastBackupPath: '/home/demo/Documents/Qorvane backups/qorvane-2026-12-19.qorbak',
    lastError: null, lastErrorAt: null, nextDueAt: Date.now() + 15 * 3_600_000, running: false,
  };
  const changed = () => e.emit('backupStatusChanged', status);
  e.handle('exportBackup', (r) => {
    const input = r.input as Rec;
    e.record('backupExported', null, null, `Exported a backup to ${String(input.path)}`);
    return reply('backupExported', { file: { ...info(String(input.path), input.passphrase !== null, false), createdAt: Date.now(), categories: input.categories }, counts: counts(), bytes: 48_213 });
  });
  e.handle('inspectBackup', (r) => reply('backupInfo', info(String(r.path), true, false)));
  e.handle('previewImport', (r) => {
    const source = r.source as Rec;
    if (source.passphrase === 'wrong') fail('wrongPassword', 'wrong passphrase');
    return reply('importPreview', { file: info(String(source.path), true, false), counts: counts(), items: [], replaceDeletes: none(), notes: ['Every record in this demo backup matches what the demo holds.'] });
  });
  e.handle('importBackup', () => {
    e.record('backupImported', null, null, 'Imported a backup: nothing new');
    return reply('backupImported', { added: none(), replaced: none(), unchanged: Object.values(counts()).reduce((a, b) => a + b, 0), deleted: none(), skipped: [] });
  });
  e.handle('getBackupStatus', () => reply('backupStatus', status));
  e.handle('setBackupSchedule', (r) => {
    status.schedule = r.schedule;
    changed();
    return reply('backupStatus', status);
  });
  e.handle('setBackupPassphrase', (r) => {
    status.passphraseSet = r.passphrase !== null;
    changed();
    return reply('backupStatus', status);
  });
  e.handle('runBackupNow', () => {
    status.lastBackupAt = Date.now();
    e.record('backupCreated', null, null, 'Automatic backup written');
    changed();
    return reply('backupStatus', status);
  });
}
