// The demo's stand-in for files and transfers: SFTP sessions on the demo's
// pretend trees, remote editing and bookmarks.

import { type DemoEngine, demoId, fail, type Rec, reply, sleep, unit } from '../base/api/demo/demo_engine';

export function addFilesDemo(e: DemoEngine): void {
  const sftp = new Map<string, Rec>();
  const transfers: Rec[] = [];
  let bookmarks: unknown[] = [];
  // The tree an endpoint reads: this computer's, or the SFTP session's host's.
  const where = (endpoint: Rec): string | null => {
    if (endpoint.kind === 'local') return null;
    const s = sftp.get(String(endpoint.id)) ?? fail('notFound', `not found: sftp ${String(endpoint.id)}`);
    return String(s.hostId ?? s.title);
  };
  e.handle('sftpOpen', async (r) => {
    const t = e.sessionTarget(r.target as Rec);
    await e.handshake(t.address, t.port, t.hostName, t.username, t.credentialId, null, undefined);
    const info = { id: demoId('sftp'), hostId: t.hostId, title: t.title, home: e.files.home(t.hostId ?? t.address, t.username), connected: true };
    e.files.tree(t.hostId ?? t.address, t.username);
    sftp.set(info.id, info);
    e.emit('sftpChanged', { sftp: info });
    return reply('sftp', info);
  });
  e.handle('sftpClose', (r) => {
    sftp.delete(String(r.id));
    e.emit('sftpRemoved', { id: r.id });
    return unit;
  });
  e.handle('listSftp', () => reply('sftpSessions', [...sftp.values()]));
  e.handle('fsHome', (r) => {
    const endpoint = r.endpoint as Rec;
    return reply('path', endpoint.kind === 'local' ? e.files.home(null) : String(sftp.get(String(endpoint.id))?.home ?? '/'));
  });
  e.handle('fsList', (r) => reply('dirListing', e.files.list(where(r.endpoint as Rec), String(r.path))));
  e.handle('fsStat', (r) => reply('fileEntry', e.files.stat(where(r.endpoint as Rec), String(r.path))));
  e.handle('fsReadLink', (r) => reply('path', String(r.path)));
  e.handle('fsMkdir', (r) => (e.files.create(where(r.endpoint as Rec), String(r.path), true), unit));
  e.handle('fsCreateFile', (r) => (e.files.create(where(r.endpoint as Rec), String(r.path), false), unit));
  e.handle('fsRename', (r) => (e.files.rename(where(r.endpoint as Rec), String(r.from), String(r.to)), unit));
  e.handle('fsDelete', (r) => (e.files.remove(where(r.endpoint as Rec), r.paths as string[]), unit));
  e.handle('fsChmod', (r) => (e.files.chmod(where(r.endpoint as Rec), String(r.path), Number(r.mode)), unit));
  e.handle('fsChown', () => unit);
  e.handle('remoteEditStart', (r) => reply('remoteEdit', { id: demoId('edit'), sftpId: r.sftpId, remotePath: r.path, localPath: `/run/user/1000/Qorvane/Qorvane-edit/${String(r.path).split('/').pop()}` }));
  e.handle('remoteEditStop', () => unit);
  e.handle('listBookmarks', () => reply('bookmarks', bookmarks));
  e.handle('saveBookmarks', (r) => {
    bookmarks = r.bookmarks as unknown[];
    return reply('bookmarks', bookmarks);
  });
  // A transfer copies the file's size in ten steps; the copy appears in
  // the destination folder at the end.
  const label = (endpoint: Rec) => (endpoint.kind === 'local' ? 'This computer' : String(sftp.get(String(endpoint.id))?.title ?? 'host'));
  e.handle('transferEnqueue', (r) => {
    const batch = demoId('batch');
    const started: Rec[] = [];
    for (const item of r.items as Rec[]) {
      const from = item.from as Rec;
      const to = item.to as Rec;
      const fromPath = String(item.fromPath);
      const entry = e.files.stat(where(from), fromPath);
      if (entry.kind !== 'file') continue;
      const toPath = e.files.join(where(to), String(item.toDir), entry.name);
      const t: Rec = {
        id: demoId('transfer'), batch, name: entry.name, from, fromPath, fromLabel: label(from), to, toPath, toLabel: label(to),
        size: entry.size, transferred: 0, bytesPerSec: 0, state: { state: 'queued' }, resumable: true, note: null,
      };
      transfers.push(t);
      started.push(t);
      void (async () => {
        for (let step = 1; step <= 10; step++) {
          await sleep(150);
          if ((t.state as Rec).state === 'cancelled') return;
          while ((t.state as Rec).state === 'paused') await sleep(150);
          const done = step === 10;
          Object.assign(t, { state: { state: done ? 'done' : 'running' }, transferred: Math.round(entry.size * (step / 10)), bytesPerSec: done ? 0 : Math.round(entry.size / 1.5) });
          if (done) {
            try {
              e.files.create(where(to), toPath, false, entry.size);
            } catch {
              // A copy of that name is there already: it is replaced in place.
            }
          }
          e.emit('transferChanged', { transfer: t });
        }
      })();
    }
    return reply('transfers', started);
  });
  e.handle('listTransfers', () => reply('transfers', transfers));
  for (const [cmd, state] of [['transferPause', 'paused'], ['transferResume', 'running'], ['transferCancel', 'cancelled'], ['transferRetry', 'queued']] as const) {
    e.handle(cmd, (r) => {
      const t = transfers.find((x) => x.id === r.id) ?? fail('notFound', 'transfer not found');
      t.state = { state };
      e.emit('transferChanged', { transfer: t });
      return unit;
    });
  }
  e.handle('transfersClearFinished', () => {
    const finished = (x: Rec) => ['done', 'cancelled', 'skipped', 'failed'].includes(String((x.state as Rec).state));
    for (const t of transfers.filter(finished)) e.emit('transferRemoved', { id: t.id });
    transfers.splice(0, transfers.length, ...transfers.filter((x) => !finished(x)));
    return unit;
  });
  e.handle('enableShellIntegration', (r) => {
    const s = e.session(r.sessionId);
    const home = e.files.home(s.info.hostId ?? s.address, String(s.info.username));
    s.info = { ...s.info, cwd: s.info.cwd ?? home, cwdSource: 'osc7', cwdFollowable: true };
    e.emit('sessionChanged', { session: s.info });
    return unit;
  });
}
