// The demo's simulators of the feature areas beyond the vault, the
// inventory and the terminals: editing the tree, clips and sending, files
// and transfers, port forwards, metrics and dashboards, health, key
// operations, admin set-up, imports and discovery, fleet runs, host
// updates, session logs, folder sync, workspaces, backups and Windows Hello. Each keeps its records
// in memory and answers with the engine's reply kinds and events.

import type { Reply } from '../types';
import { demoFingerprint, demoHosts } from './demo_data';
import { type DemoEngine, demoId, fail, type Rec, sleep } from './demo_engine';

const unit: Reply = { kind: 'unit' };
const reply = (kind: string, value: unknown): Reply => ({ kind, value });

export function addDemoAreas(e: DemoEngine): void {
  addTreeEditing(e);
  addClips(e);
  addFiles(e);
  addForwards(e);
  addMonitoring(e);
  addKeysAndAdmin(e);
  addImports(e);
  addUpdates(e, addFleet(e));
  addLogsSyncWorkspaces(e);
  addBackups(e);
}

// The ids of a group and of every group below it.
function groupAndBelow(e: DemoEngine, id: unknown): Set<string> {
  const inside = new Set([String(e.group(id).id)]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const g of e.groups) if (g.parentId && inside.has(String(g.parentId)) && !inside.has(String(g.id))) grew = inside.add(String(g.id)) !== null;
  }
  return inside;
}

function addTreeEditing(e: DemoEngine): void {
  const changed = () => e.emit('treeChanged');
  e.handle('createGroup', (r) => {
    const input = r.input as Rec;
    if (!String(input.name ?? '').trim()) fail('invalidInput', 'a group needs a name');
    const group = { id: demoId('g'), parentId: input.parentId ?? null, name: input.name, sortOrder: e.groups.length, defaults: input.defaults ?? {}, color: input.color ?? null, notes: input.notes ?? null };
    e.groups.push(group);
    changed();
    return reply('group', group);
  });
  e.handle('updateGroup', (r) => {
    const g = e.group(r.id);
    Object.assign(g, r.input as Rec);
    changed();
    return reply('group', g);
  });
  e.handle('deleteGroup', (r) => {
    const inside = groupAndBelow(e, r.id);
    if (!r.recursive && (e.hosts.some((h) => inside.has(String(h.groupId))) || inside.size > 1)) fail('invalidInput', 'the group is not empty');
    for (const h of e.hosts.filter((x) => inside.has(String(x.groupId)))) e.record('hostDeleted', String(h.id), null, `Deleted host ${String(h.name)}`);
    e.hosts = e.hosts.filter((h) => !inside.has(String(h.groupId)));
    e.groups = e.groups.filter((g) => !inside.has(String(g.id)));
    changed();
    return unit;
  });
  e.handle('createHost', (r) => {
    const input = r.input as Rec;
    if (!String(input.name ?? '').trim() || !String(input.address ?? '').trim()) fail('invalidInput', 'a host needs a name and an address');
    const now = Date.now();
    const host: Rec = {
      id: demoId('h'), groupId: null, port: 22, overrides: {}, tags: [], color: null, icon: null, startDirectory: null, monitoring: false,
      serviceLinks: [], notes: null, monitorAccountId: null, passwordLoginOffAt: null, ...input, sortOrder: e.hosts.length, createdAt: now, updatedAt: now,
    };
    e.hosts.push(host);
    e.record('hostCreated', String(host.id), null, `Added host ${String(host.name)}`);
    changed();
    return reply('host', host);
  });
  e.handle('updateHost', (r) => {
    const h = e.host(r.id);
    Object.assign(h, r.input as Rec, { updatedAt: Date.now() });
    changed();
    return reply('host', h);
  });
  e.handle('duplicateHost', (r) => {
    const h = e.host(r.id);
    const copy = { ...JSON.parse(JSON.stringify(h)), id: demoId('h'), name: `${String(h.name)} (copy)`, sortOrder: e.hosts.length };
    e.hosts.push(copy);
    e.record('hostCreated', String(copy.id), null, `Added host ${String(copy.name)}`);
    changed();
    return reply('host', copy);
  });
  e.handle('deleteHost', (r) => {
    const h = e.host(r.id);
    e.record('hostDeleted', String(h.id), null, `Deleted host ${String(h.name)}`);
    e.hosts = e.hosts.filter((x) => x !== h);
    changed();
    return unit;
  });
  e.handle('moveNode', (r) => {
    const node = r.node as Rec;
    const list = node.kind === 'host' ? e.hosts : e.groups;
    const item = node.kind === 'host' ? e.host(node.id) : e.group(node.id);
    if (node.kind === 'host') item.groupId = r.parent ?? null;
    else item.parentId = r.parent ?? null;
    const siblings = list.filter((x) => x !== item && (node.kind === 'host' ? x.groupId : x.parentId) === (r.parent ?? null)).sort((a, b) => Number(a.sortOrder) - Number(b.sortOrder));
    siblings.splice(Math.max(0, Math.min(Number(r.index), siblings.length)), 0, item);
    siblings.forEach((x, i) => (x.sortOrder = i));
    changed();
    return unit;
  });
  e.handle('setNotes', (r) => {
    const node = r.node as Rec;
    (node.kind === 'host' ? e.host(node.id) : e.group(node.id)).notes = r.notes ?? null;
    changed();
    return unit;
  });
  e.handle('getEffectiveHost', (r) => {
    const host = e.host(r.id);
    return reply('effectiveHost', {
      host,
      username: e.inherited(host, 'username'), credentialId: e.inherited(host, 'credentialId'), jumpHostId: e.inherited(host, 'jumpHostId'), profileId: e.inherited(host, 'profileId'),
      usernameFrom: null, credentialFrom: null, jumpHostFrom: null, profileFrom: null,
    });
  });
  e.handle('createAccount', (r) => {
    const account: Rec = { id: demoId('a'), sortOrder: e.accounts.length, role: 'user', credentialId: null, ...(r.input as Rec) };
    e.accounts.push(account);
    e.record('accountChanged', (account.owner as Rec).kind === 'host' ? String((account.owner as Rec).id) : null, String(account.username), `Added the account ${String(account.label)}`);
    e.emit('accountsChanged');
    return reply('account', account);
  });
  e.handle('updateAccount', (r) => {
    const a = e.accounts.find((x) => x.id === r.id) ?? fail('notFound', 'account not found');
    Object.assign(a, r.input as Rec);
    e.emit('accountsChanged');
    return reply('account', a);
  });
  e.handle('deleteAccount', (r) => {
    e.accounts = e.accounts.filter((x) => x.id !== r.id);
    e.emit('accountsChanged');
    return unit;
  });
  e.handle('createCredential', (r) => {
    const input = r.input as Rec;
    const secret = (input.secret ?? {}) as Rec;
    const cred = {
      id: demoId('c'), label: input.label, kind: secret.kind ?? 'password', keySummary: null, keyPath: secret.path ?? null, hasPassphrase: Boolean(secret.passphrase),
      hasCertificate: false, agentFingerprint: null, usageCount: 0, createdAt: Date.now(), publicKey: null, keyType: null, keyBits: null, generated: false,
    };
    e.credentials.push(cred);
    e.emit('credentialsChanged');
    return reply('credential', cred);
  });
  e.handle('updateCredential', (r) => {
    const c = e.credentials.find((x) => x.id === r.id) ?? fail('notFound', 'credential not found');
    if ((r.input as Rec).label !== undefined) c.label = (r.input as Rec).label;
    e.emit('credentialsChanged');
    return reply('credential', c);
  });
  e.handle('deleteCredential', (r) => {
    e.credentials = e.credentials.filter((x) => x.id !== r.id);
    e.emit('credentialsChanged');
    return unit;
  });
  e.handle('listAgentKeys', () => reply('agentKeys', [{ source: 'SSH_AUTH_SOCK (demo)', algorithm: 'ssh-ed25519', fingerprint: 'SHA256:demoAgentKeyNotRealCCCCCCCCCCCCCCCCCCCCCCCCCCCC', comment: 'demo@laptop' }]));
  e.handle('testConnection', async (r) => {
    const input = r.input as Rec;
    const address = String(input.address ?? '');
    const port = Number(input.port) || 22;
    try {
      await e.handshake(address, port, String(input.name ?? address), String(input.username ?? 'root'), (input.credentialId as string | null) ?? null, null, undefined);
      return reply('testConnection', { ok: true, hostKeyType: 'ssh-ed25519', fingerprint: null, serverVersion: 'SSH-2.0-OpenSSH_9.6 (demo)', error: null });
    } catch (error) {
      return reply('testConnection', { ok: false, hostKeyType: null, fingerprint: null, serverVersion: null, error: (error as { message?: string }).message ?? String(error) });
    }
  });
}

function addClips(e: DemoEngine): void {
  const now = Date.now();
  let clips: Rec[] = [
    { id: 'clip-1', hostId: null, text: 'sudo systemctl status nginx', label: 'nginx status', pinned: true, runOnSend: true, source: 'manual', sortOrder: 0, createdAt: now, updatedAt: now },
    { id: 'clip-2', hostId: null, text: 'df -h', label: 'Disk space', pinned: true, runOnSend: true, source: 'manual', sortOrder: 1, createdAt: now, updatedAt: now },
    { id: 'clip-3', hostId: 'h-db1', text: 'psql -c "select now()"', label: null, pinned: false, runOnSend: false, source: 'terminal', sortOrder: 2, createdAt: now, updatedAt: now },
  ];
  const changed = (hostId: unknown = null) => e.emit('clipsChanged', { hostId: hostId ?? null });
  e.handle('listClips', (r) => reply('clips', clips.filter((c) => r.hostId === null || c.hostId === null || c.hostId === r.hostId)));
  e.handle('saveClip', (r) => {
    const input = r.input as Rec;
    const existing = r.id ? clips.find((c) => c.id === r.id) : undefined;
    const clip = existing ? Object.assign(existing, input, { updatedAt: Date.now() }) : { id: demoId('clip'), source: 'manual', sortOrder: clips.length, createdAt: Date.now(), updatedAt: Date.now(), ...input };
    if (!existing) clips.push(clip);
    changed(clip.hostId);
    return reply('clip', clip);
  });
  e.handle('captureClip', (r) => {
    if (e.settings.clipsPaused) return reply('clipCaptured', null);
    const clip = { id: demoId('clip'), hostId: r.hostId ?? null, text: r.text, label: null, pinned: false, runOnSend: false, source: r.source, sortOrder: clips.length, createdAt: Date.now(), updatedAt: Date.now() };
    clips.push(clip);
    changed(clip.hostId);
    return reply('clipCaptured', clip);
  });
  e.handle('deleteClip', (r) => {
    const clip = clips.find((c) => c.id === r.id) ?? fail('notFound', 'clip not found');
    clips = clips.filter((c) => c !== clip);
    changed(clip.hostId);
    return reply('clip', clip);
  });
  e.handle('restoreClip', (r) => {
    clips.push(r.clip as Rec);
    changed((r.clip as Rec).hostId);
    return reply('clip', r.clip);
  });
  e.handle('clearRecentClips', (r) => {
    clips = clips.filter((c) => c.pinned || (r.hostId !== null && c.hostId !== r.hostId));
    changed(r.hostId);
    return unit;
  });
  e.handle('reorderClips', (r) => {
    (r.ids as string[]).forEach((id, i) => {
      const c = clips.find((x) => x.id === id);
      if (c) c.sortOrder = i;
    });
    changed();
    return unit;
  });
  e.handle('sendText', (r) => {
    const sent: string[] = [];
    const skipped: Rec[] = [];
    for (const id of r.sessionIds as string[]) {
      const s = e.sessions.get(id);
      if (!s || s.info.state.state !== 'connected') {
        skipped.push({ sessionId: id, reason: `not found: session ${id}` });
        continue;
      }
      const text = String(r.text);
      if (text.includes('\n') && !r.run && !s.bracketed) {
        skipped.push({ sessionId: id, reason: 'the program in this terminal does not accept a multi-line paste; send it with Run to type it line by line' });
        continue;
      }
      s.shell?.input(r.run ? `${text}\r` : s.bracketed ? `\x1b[200~${text}\x1b[201~` : text);
      sent.push(id);
    }
    if ((r.sessionIds as string[]).length >= 2) e.record('multiHostSend', null, null, `Sent text to ${sent.length} sessions`);
    return reply('sendReport', { sent, skipped });
  });
  e.handle('sendAccountPassword', (r) => {
    const s = e.session(r.sessionId);
    s.shell?.input('demo-password\r');
    e.record('sudoPasswordSent', s.info.hostId, String(s.info.username), `Sent the sudo password on ${String(s.info.title)}`);
    return unit;
  });
}

function addFiles(e: DemoEngine): void {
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
}

function addForwards(e: DemoEngine): void {
  const forwards: Rec[] = [
    { id: 'fw-db', hostId: 'h-db1', label: 'Postgres', kind: 'local', bindAddress: '127.0.0.1', bindPort: 15432, targetHost: '127.0.0.1', targetPort: 5432, autoStart: false, accountId: null },
    { id: 'fw-socks', hostId: 'h-bastion', label: 'SOCKS via bastion', kind: 'dynamic', bindAddress: '127.0.0.1', bindPort: 1080, targetHost: null, targetPort: null, autoStart: false, accountId: null },
  ];
  const active = new Map<string, Rec>();
  e.onLock.push(() => {
    for (const id of active.keys()) e.emit('activeForwardRemoved', { id });
    active.clear();
  });
  e.handle('listForwards', (r) => reply('forwards', forwards.filter((f) => r.hostId === null || r.hostId === undefined || f.hostId === r.hostId)));
  e.handle('saveForward', (r) => {
    const f = { ...(r.forward as Rec) };
    if (!f.id || f.id === '00000000-0000-0000-0000-000000000000') f.id = demoId('fw');
    const at = forwards.findIndex((x) => x.id === f.id);
    if (at >= 0) forwards[at] = f;
    else forwards.push(f);
    e.emit('forwardsChanged');
    return reply('forward', f);
  });
  e.handle('deleteForward', (r) => {
    forwards.splice(0, forwards.length, ...forwards.filter((f) => f.id !== r.id));
    e.emit('forwardsChanged');
    return unit;
  });
  e.handle('startForward', async (r) => {
    const f = forwards.find((x) => x.id === r.id) ?? fail('notFound', 'forward not found');
    await sleep(300);
    const a = {
      forwardId: f.id, hostId: f.hostId, kind: f.kind, state: { state: 'active' }, boundPort: f.bindPort, openConnections: 0, totalConnections: 0, bytesUp: 0, bytesDown: 0, failedConnections: 0, lastError: null,
      description: f.kind === 'dynamic' ? `SOCKS on ${String(f.bindAddress)}:${String(f.bindPort)}` : `${String(f.bindAddress)}:${String(f.bindPort)} → ${String(f.targetHost)}:${String(f.targetPort)}`,
    };
    active.set(String(f.id), a);
    e.emit('activeForwardChanged', { forward: a });
    return reply('activeForward', a);
  });
  e.handle('stopForward', (r) => {
    active.delete(String(r.id));
    e.emit('activeForwardRemoved', { id: r.id });
    return unit;
  });
  e.handle('listActiveForwards', () => reply('activeForwards', [...active.values()]));
}

// Made-up samples of the hosts with monitoring on, a new one every ten
// seconds while the vault is open; the offline hosts are down.
function addMonitoring(e: DemoEngine): void {
  const INTERVAL = 10;
  const GIB = 1024 ** 3;
  const history = new Map<string, Rec[]>();
  const latest = new Map<string, Rec>();
  const sample = (host: Rec, at: number, step: number): { sample: Rec; point: Rec } => {
    const id = String(host.id);
    const seed = [...id].reduce((a, c) => a + c.charCodeAt(0), 0);
    const up = !String(host.name).includes('offline');
    const cpu = up ? Math.round((20 + 15 * Math.sin((step + seed) / 4) + (seed % 7)) * 10) / 10 : null;
    const memTotal = (4 + (seed % 4) * 4) * GIB;
    const memUsed = up ? Math.round(memTotal * (0.45 + 0.1 * Math.sin((step + seed) / 9))) : null;
    const latencyMs = up ? 8 + (seed % 30) + (step % 5) : null;
    const s: Rec = {
      hostId: id, atMs: at, status: up ? 'up' : 'down', latencyMs, os: up ? 'linux' : null, uptimeSecs: up ? 3_542_000 + step * INTERVAL : null,
      cpuPercent: cpu, load: up ? [0.4, 0.3, 0.25] : null, memTotal: up ? memTotal : null, memUsed, swapTotal: up ? 2 * GIB : null, swapUsed: up ? 0 : null,
      disks: up ? [{ mount: '/', totalBytes: 40 * GIB, usedBytes: (18 + (seed % 15)) * GIB }] : [], netRxBps: up ? 120_000 + (step % 7) * 9_000 : null,
      netTxBps: up ? 40_000 + (step % 5) * 6_000 : null, probeError: up ? null : 'connection timed out', failedServices: up ? { manager: 'systemd', count: 0, units: [], error: null } : null,
      osVersion: up ? 'Debian GNU/Linux 12 (bookworm)' : null,
    };
    const point: Rec = { atMs: at, up, latencyMs, cpuPercent: cpu, memPercent: up && memUsed !== null ? Math.round((memUsed / memTotal) * 1000) / 10 : null, netRxBps: s.netRxBps, netTxBps: s.netTxBps };
    return { sample: s, point };
  };
  const monitored = () => e.hosts.filter((h) => h.monitoring === true);
  let step = 0;
  const take = (announce: boolean) => {
    const now = Date.now();
    for (const h of monitored()) {
      const { sample: s, point } = sample(h, now, step);
      latest.set(String(h.id), s);
      const points = history.get(String(h.id)) ?? [];
      points.push(point);
      if (points.length > 360) points.shift();
      history.set(String(h.id), points);
      if (announce) e.emit('metricsUpdated', { sample: s, point });
    }
    step += 1;
  };
  // An hour of history at start, then live samples.
  for (let back = 30; back > 0; back--) {
    const at = Date.now() - back * INTERVAL * 1000;
    for (const h of monitored()) {
      const points = history.get(String(h.id)) ?? [];
      points.push(sample(h, at, step).point);
      history.set(String(h.id), points);
    }
    step += 1;
  }
  take(false);
  setInterval(() => {
    if (e.vault.unlocked) take(true);
  }, INTERVAL * 1000);

  const wanted = (ids: unknown) => (Array.isArray(ids) ? e.hosts.filter((h) => ids.includes(h.id)) : monitored());
  const healthOf = (h: Rec): Rec => ({
    hostId: h.id,
    updates: String(h.name).includes('offline') ? null : { total: Number(String(h.id).length % 5), security: String(h.id).length % 2, rebootRequired: false, checkedAtMs: Date.now() - 3_600_000, error: null },
    certificates: ((h.serviceLinks as Rec[] | undefined) ?? []).filter((l) => String(l.url).startsWith('https://')).map((l) => ({
      label: l.label, url: l.url, checkedAtMs: Date.now(), notAfterMs: Date.now() + 41 * 86_400_000, daysLeft: 41, subject: `CN=${new URL(String(l.url)).hostname}`,
      issuer: 'CN=Demo CA (not real)', trusted: true, trustError: null, error: null,
    })),
  });
  e.handle('metricsSubscribe', () => unit);
  e.handle('metricsRefresh', (r) => {
    const h = e.host(r.hostId);
    const { sample: s, point } = sample(h, Date.now(), step++);
    latest.set(String(h.id), s);
    e.emit('metricsUpdated', { sample: s, point });
    return unit;
  });
  e.handle('getMetrics', (r) =>
    reply('metrics', wanted(r.hostIds).map((h) => ({ hostId: h.id, latest: latest.get(String(h.id)) ?? null, history: history.get(String(h.id)) ?? [], intervalSecs: INTERVAL }))),
  );
  e.handle('getHealth', (r) => reply('health', wanted(r.hostIds).map(healthOf)));
  e.handle('checkCertificates', (r) => {
    const list = (r.hostId ? [e.host(r.hostId)] : monitored()).map(healthOf);
    for (const health of list) e.emit('healthUpdated', { health });
    return reply('health', list);
  });
  const thresholds = {
    cpuWarn: 80, cpuCrit: 95, memWarn: 85, memCrit: 95, diskWarn: 80, diskCrit: 90, latencyWarnMs: 250, latencyCritMs: 1000, notify: false,
    failedServicesWarn: 1, failedServicesCrit: null, certWarnDays: 21, certCritDays: 7, rebootWarn: true, securityUpdatesWarn: 1,
  };
  let dashboards: Rec[] = [
    {
      id: 'dash-prod', name: 'Production', view: 'tiles',
      tiles: ['h-web1', 'h-web2', 'h-db1'].map((hostId, i) => ({ id: `tile-${i}`, target: { kind: 'host', hostId }, x: i * 4, y: 0, w: 4, h: 3, thresholds })),
    },
  ];
  e.handle('listDashboards', () => reply('dashboards', dashboards));
  e.handle('saveDashboard', (r) => {
    const d = { ...(r.dashboard as Rec) };
    if (!d.id) d.id = demoId('dash');
    dashboards = [...dashboards.filter((x) => x.id !== d.id), d];
    e.emit('dashboardsChanged');
    return reply('dashboard', d);
  });
  e.handle('deleteDashboard', (r) => {
    dashboards = dashboards.filter((x) => x.id !== r.id);
    e.emit('dashboardsChanged');
    return unit;
  });
}

function addKeysAndAdmin(e: DemoEngine): void {
  e.handle('generateKey', async (r) => {
    const input = r.input as Rec;
    await sleep(200);
    const cred = {
      id: demoId('c'), label: input.label, kind: 'privateKey', keySummary: `${String(input.keyType).toUpperCase()} SHA256:demoGenerated${Date.now()}`, keyPath: null, hasPassphrase: false,
      hasCertificate: false, agentFingerprint: null, usageCount: 0, createdAt: Date.now(), generated: true, keyType: input.keyType, keyBits: input.keyType === 'rsa' ? 4096 : 256,
      publicKey: `ssh-${String(input.keyType)} AAAAdemoNotARealKey ${String(input.comment ?? '')}`.trim(),
    };
    e.credentials.push(cred);
    e.record('keyGenerated', null, null, `Generated the key "${String(cred.label)}"`);
    e.emit('credentialsChanged');
    return reply('credential', cred);
  });
  e.handle('getPublicKey', (r) => {
    const c = e.credentials.find((x) => x.id === r.id) ?? fail('notFound', 'credential not found');
    return reply('publicKey', c.publicKey ?? fail('invalidInput', 'this credential has no public key'));
  });
  e.handle('exportKey', (r) => {
    const c = e.credentials.find((x) => x.id === r.id) ?? fail('notFound', 'credential not found');
    e.record('keyExported', null, null, `Exported the key "${String(c.label)}" to ${String(r.path)}`);
    return unit;
  });
  // Where each key was installed: a rotation visits these logins, and the
  // key views list them.
  const deployments: Rec[] = [];
  // Installs and rotations: each host takes 300 ms, an offline one fails;
  // the reply comes once every host has its result, with progress between.
  const operation = async (kind: 'deploy' | 'rotate', input: Rec, targets: Rec[]) => {
    const operationId = String(input.operationId ?? demoId('op'));
    const cred = e.credentials.find((c) => c.id === input.credentialId) ?? fail('notFound', 'credential not found');
    const results: Rec[] = [];
    for (const target of targets) {
      const h = e.host(target.hostId);
      const account = target.accountId ? e.accounts.find((a) => a.id === target.accountId) : undefined;
      const base = { hostId: h.id, hostName: h.name, accountId: account?.id ?? null, accountLabel: account?.label ?? null, username: account?.username ?? e.inherited(h, 'username') ?? 'root' };
      e.emit('keyOperationProgress', { operationId, result: { ...base, status: 'working', message: null } });
      await sleep(300);
      const offline = String(h.name).includes('offline');
      const result = { ...base, status: offline ? 'failed' : kind === 'deploy' ? 'deployed' : 'rotated', message: offline ? `connection to ${String(h.address)}:${String(h.port)} timed out` : null };
      e.record(offline ? 'keyDeployFailed' : kind === 'deploy' ? 'keyDeployed' : 'keyRotated', String(h.id), String(base.username),
        offline ? `Could not install "${String(cred.label)}" on ${String(h.name)}` : `${kind === 'deploy' ? 'Installed' : 'Rotated'} "${String(cred.label)}" on ${String(h.name)}`);
      e.emit('keyOperationProgress', { operationId, result });
      results.push(result);
      if (offline) continue;
      const at = deployments.findIndex((d) => d.credentialId === cred.id && d.hostId === h.id && d.accountId === base.accountId);
      const now = Date.now();
      const record = { credentialId: cred.id, ...base, deployedAt: at >= 0 && kind === 'rotate' ? deployments[at]!.deployedAt : now, verifiedAt: now, previousCredentialId: null };
      if (at >= 0) deployments[at] = record;
      else deployments.push(record);
    }
    e.emit('keyDeploymentsChanged');
    return reply('keyOperation', { operationId, kind, credentialId: cred.id, oldCredentialId: kind === 'rotate' ? cred.id : null, results });
  };
  e.handle('deployKey', (r) => operation('deploy', r.input as Rec, (r.input as Rec).targets as Rec[]));
  e.handle('rotateKey', (r) => {
    const input = r.input as Rec;
    const logins = deployments.filter((d) => d.credentialId === input.credentialId).map((d) => ({ hostId: d.hostId, accountId: d.accountId }));
    return operation('rotate', input, logins);
  });
  e.handle('setPasswordLogin', (r) => {
    const input = r.input as Rec;
    const h = e.host(input.hostId);
    h.passwordLoginOffAt = input.enabled ? null : Date.now();
    e.record('passwordLoginChanged', String(h.id), null, `Password login ${input.enabled ? 'turned on' : 'turned off'} on ${String(h.name)}`);
    e.emit('treeChanged');
    return reply('host', h);
  });
  e.handle('listKeyDeployments', (r) =>
    reply('keyDeployments', deployments.filter((d) => (r.credentialId == null || d.credentialId === r.credentialId) && (r.hostId == null || d.hostId === r.hostId))),
  );
  e.handle('getCredentialHealth', () => reply('credentialHealth', { items: [], keyMaxAgeDays: e.settings.keyMaxAgeDays ?? 365 }));
  // Admin set-up: the steps the engine would run, shown but run nowhere; an
  // offline host fails and is rolled back.
  const adminPlan = (input: Rec, target: Rec) => {
    const h = e.host(target.hostId);
    const acting = String(e.inherited(h, 'username') ?? 'root');
    const admin = String(input.username);
    const rulePath = `/etc/sudoers.d/qorvane-${admin}`;
    return {
      h, acting, admin,
      preview: {
        hostId: h.id, hostName: h.name, accountId: target.accountId ?? null, actingUsername: acting, adminUsername: admin,
        error: String(h.name).includes('offline') ? `connection to ${String(h.address)}:${String(h.port)} timed out` : null,
        notes: input.existingUser ? [`${admin} exists already; it is added to the admin group`] : [],
        allowed: input.rule === 'full' ? ['ALL'] : ['/usr/bin/apt', '/usr/bin/systemctl', '/usr/bin/journalctl'],
        rulePath, ruleText: input.rule === 'full' ? `${admin} ALL=(ALL) ALL` : `${admin} ALL=(root) /usr/bin/apt, /usr/bin/systemctl, /usr/bin/journalctl`,
        steps: [
          { title: `Create the user ${admin}`, runner: 'root', command: `useradd --create-home ${admin}` },
          { title: 'Install the sudo rule', runner: 'root', command: `visudo -cf ${rulePath}.new && mv ${rulePath}.new ${rulePath}` },
          { title: 'Install the new key', runner: 'root', command: `install -m 600 key /home/${admin}/.ssh/authorized_keys` },
          { title: 'Check the new login', runner: 'adminUser', command: 'sudo -n true' },
        ],
        windows: false,
      },
    };
  };
  e.handle('previewAdminSetup', (r) => {
    const input = r.input as Rec;
    return reply('adminPreview', { hosts: (input.targets as Rec[]).map((t) => adminPlan(input, t).preview) });
  });
  e.handle('setUpAdminAccount', async (r) => {
    const input = r.input as Rec;
    const operationId = String(input.operationId);
    const results: Rec[] = [];
    for (const target of input.targets as Rec[]) {
      const { h, acting, admin, preview } = adminPlan(input, target);
      const base = { hostId: h.id, hostName: h.name, accountId: target.accountId ?? null, actingUsername: acting, adminUsername: admin };
      e.emit('adminSetupProgress', { operationId, result: { ...base, status: 'working', message: null, log: [], adminAccountId: null, credentialId: null } });
      await sleep(400);
      let result: Rec;
      if (preview.error) {
        result = { ...base, status: 'rolledBack', message: preview.error, log: [preview.error], adminAccountId: null, credentialId: null };
        e.record('adminAccountFailed', String(h.id), admin, `Could not set up ${admin} on ${String(h.name)}: ${preview.error}`);
      } else {
        const account = { id: demoId('a'), owner: { kind: 'host', id: h.id }, label: 'Admin', username: admin, credentialId: null, role: 'admin', sortOrder: e.accounts.length };
        e.accounts.push(account);
        result = { ...base, status: 'created', message: null, log: preview.steps.map((step) => `${step.title}: done`), adminAccountId: account.id, credentialId: null };
        e.record('adminAccountSetUp', String(h.id), admin, `Set up the admin account ${admin} on ${String(h.name)}`);
        e.emit('accountsChanged');
      }
      results.push(result);
      e.emit('adminSetupProgress', { operationId, result });
    }
    return reply('adminSetup', { operationId, results });
  });
  e.handle('vaultHelloStatus', () => reply('helloStatus', { supported: false, available: false, enabled: false, passwordSet: e.vault.password !== null, keyLost: false }));
  for (const method of ['vaultHelloEnable', 'vaultHelloDisable', 'vaultHelloUnlock'])
    e.handle(method, () => fail('helloUnavailable', 'Windows Hello is not available in the demo'));
}

// Host import and discovery: a made-up PuTTY or CSV file of three hosts,
// and a scan that finds four pretend hosts in a documentation range.
function addImports(e: DemoEngine): void {
  const report = (hostsCreated: number, skipped: string[] = []) => reply('importReport', { groupsCreated: 0, hostsCreated, credentialsCreated: 0, knownHostsAdded: 0, skipped });
  e.handle('importOpenSshConfig', () => report(0, ['every host of the demo configuration is saved already']));
  e.handle('importKnownHosts', () => report(0));
  const importRows = [
    ['backup-nas', '203.0.113.60', 'backup', ['storage']],
    ['build-runner', '203.0.113.61', 'ci', ['ci']],
    ['web-1', '192.0.2.11', 'deploy', []],
  ] as const;
  const previewRows = () =>
    importRows.map(([name, address, username, tags], index) => {
      const duplicate = e.hosts.find((h) => h.address === address);
      return {
        index, line: index + 2, name, address, port: 22, username, groupPath: ['Imported'], tags: [...tags], notes: null, jumpHost: null, credential: null, keyFile: null,
        errors: [], warnings: duplicate ? [`a host with the address ${address} is saved already`] : [], duplicateOf: duplicate ? duplicate.id : null,
        newGroups: e.groups.some((g) => g.name === 'Imported') ? [] : ['Imported'], newCredential: null, selected: !duplicate,
      };
    });
  e.handle('previewHostImport', (r) => {
    const source = r.source as Rec;
    return reply('hostImportPreview', {
      source, sourceLabel: source.kind === 'csv' ? String(source.path) : 'PuTTY sessions (demo)', digest: 'demo-digest', rows: previewRows(), unknownColumns: [], notes: [],
    });
  });
  e.handle('importHosts', (r) => {
    const input = r.input as Rec;
    const wanted = new Set((input.rows as number[]) ?? []);
    let group = e.groups.find((g) => g.name === 'Imported');
    if (!group && wanted.size > 0) {
      group = { id: demoId('g'), parentId: null, name: 'Imported', sortOrder: e.groups.length, defaults: { username: null, credentialId: null, jumpHostId: null, profileId: null }, color: null, notes: null };
      e.groups.push(group);
    }
    let created = 0;
    for (const row of previewRows().filter((x) => wanted.has(x.index))) {
      const now = Date.now();
      const host: Rec = {
        id: demoId('h'), groupId: group!.id, name: row.name, address: row.address, port: row.port, overrides: { username: row.username, credentialId: null, jumpHostId: null, profileId: null },
        tags: row.tags, color: null, icon: null, startDirectory: null, monitoring: false, serviceLinks: [], notes: null, monitorAccountId: null, passwordLoginOffAt: null,
        sortOrder: e.hosts.length, createdAt: now, updatedAt: now,
      };
      e.hosts.push(host);
      created += 1;
    }
    e.record((input.source as Rec).kind === 'csv' ? 'csvImport' : 'puttyImport', null, null, `Imported ${created} hosts`);
    e.emit('treeChanged');
    return reply('importReport', { groupsCreated: created > 0 ? 1 : 0, hostsCreated: created, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] });
  });
  e.handle('saveHostImportTemplate', () => unit);

  const FOUND = [
    ['203.0.113.40', 'lab-pi-kitchen.lab.example.invalid'],
    ['203.0.113.41', 'lab-nas.lab.example.invalid'],
    ['203.0.113.50', 'camera-gw.lab.example.invalid'],
    ['203.0.113.51', null],
  ] as const;
  const plan = (ports: number[]) => ({ addressCount: 16, ports, probeCount: 16 * ports.length, publicCount: 0, publicExamples: [] });
  const portsOf = (text: unknown) => String(text ?? '22').split(/[\s,]+/).filter(Boolean).map(Number).filter((n) => n > 0 && n < 65536);
  const found = () =>
    FOUND.map(([address, dnsName]) => {
      const saved = e.hosts.filter((h) => h.address === address);
      const fingerprint = demoFingerprint(address);
      const trusted = e.knownHosts.some((k) => k.hostPattern === address && k.fingerprint === fingerprint);
      return {
        address, port: 22, dnsName, banner: 'SSH-2.0-OpenSSH_9.2p1 Debian-2 (demo)', keyType: 'ssh-ed25519', fingerprint, error: null,
        keyStatus: trusted ? 'trusted' : 'new', knownAs: saved.map((h) => String(h.name)), savedHostIds: saved.map((h) => String(h.id)),
      };
    });
  const cancelled = new Set<string>();
  e.handle('checkDiscoveryTargets', (r) => reply('discoveryPlan', plan(Array.isArray(r.ports) ? (r.ports as number[]) : portsOf(r.ports))));
  e.handle('discoverHosts', async (r) => {
    const request = r.request as Rec;
    const scanId = String(request.scanId ?? demoId('scan'));
    const started = Date.now();
    const results = found();
    let probed = 0;
    for (let step = 1; step <= 4; step++) {
      await sleep(250);
      if (cancelled.has(scanId)) break;
      probed = step * 4;
      e.emit('discoveryProgress', { scanId, probed, total: 16, found: results.slice(0, step) });
    }
    const stopped = cancelled.delete(scanId);
    e.record('discoveryScan', null, null, `Scanned ${String(request.targets)}: ${stopped ? 'cancelled' : `${results.length} hosts answered`}`);
    return reply('discovery', { scanId, plan: plan(portsOf(request.ports)), results: stopped ? results.slice(0, probed / 4) : results, probed, cancelled: stopped, durationMs: Date.now() - started });
  });
  e.handle('cancelDiscovery', (r) => (cancelled.add(String(r.scanId)), unit));
  e.handle('addDiscoveredHosts', (r) => {
    const input = r.input as Rec;
    const group = input.group as Rec;
    let groupId: string | null = group.kind === 'existing' ? String(group.groupId) : null;
    if (group.kind === 'new') {
      groupId = demoId('g');
      e.groups.push({ id: groupId, parentId: group.parentId ?? null, name: group.name, sortOrder: e.groups.length, defaults: { username: null, credentialId: null, jumpHostId: null, profileId: null }, color: null, notes: null });
    }
    const hosts: Array<{ id: string; name: string }> = [];
    let keysTrusted = 0;
    for (const pick of input.hosts as Rec[]) {
      const seen = FOUND.find(([address]) => address === pick.address);
      const name = input.naming === 'dnsShortName' && seen?.[1] ? seen[1].split('.')[0]! : String(pick.address);
      const now = Date.now();
      const host: Rec = {
        id: demoId('h'), groupId, name, address: pick.address, port: pick.port ?? 22, overrides: { username: input.username ?? null, credentialId: input.credentialId ?? null, jumpHostId: null, profileId: null },
        tags: [], color: null, icon: null, startDirectory: null, monitoring: false, serviceLinks: [], notes: null, monitorAccountId: null, passwordLoginOffAt: null, sortOrder: e.hosts.length, createdAt: now, updatedAt: now,
      };
      e.hosts.push(host);
      hosts.push({ id: String(host.id), name });
      if (pick.trustKey) {
        e.knownHosts.push({ id: demoId('k'), hostPattern: String(pick.address), keyType: 'ssh-ed25519', fingerprint: demoFingerprint(String(pick.address)), source: 'app', addedAt: now });
        keysTrusted += 1;
      }
    }
    e.record('discoveryHostsAdded', null, null, `Added ${hosts.length} discovered hosts`);
    e.emit('treeChanged');
    if (keysTrusted) e.emit('knownHostsChanged');
    return reply('discoveryAdded', { groupId, hosts, keysTrusted, skipped: [] });
  });
}

// The fleet's run list and the steps of a run, shared with the update runs
// so that the Fleet tab lists those too.
interface FleetRuns {
  runs: Rec[];
  // A host's result moves from its count to another, and both events tell it.
  move(run: Rec, result: Rec, status: string, fields?: Rec): void;
  finish(run: Rec): void;
}

function addFleet(e: DemoEngine): FleetRuns {
  const done = Date.now() - 2 * 3_600_000;
  const seeded = ['h-web1', 'h-web2', 'h-db1'].map((id, index) => {
    const h = e.host(id);
    return {
      index, hostId: id, hostName: h.name, accountId: null, accountLabel: null, username: e.inherited(h, 'username') ?? 'root', status: 'succeeded', exitCode: 0,
      startedAt: done - 4_000, finishedAt: done - 3_000 + index * 200, message: null, preview: ` 08:15:02 up 41 days,  3:12,  1 user,  load average: 0.1${index}, 0.09, 0.05`, outputBytes: 70, truncated: false,
    };
  });
  const runs: Rec[] = [
    {
      summary: {
        id: 'run-seed', name: 'uptime', status: 'succeeded', textPreview: 'uptime', startedAt: done - 4_000, finishedAt: done, rerunOf: null, kind: 'command',
        options: { sudo: 'none', mode: 'parallel', concurrency: 8, batchSize: 1, stopOnFailure: false, healthCheck: null, timeoutSecs: 300 },
        counts: { total: 3, waiting: 0, running: 0, succeeded: 3, failed: 0, cancelled: 0, skipped: 0 },
      },
      text: 'uptime',
      results: seeded,
    },
  ];
  const move = (run: Rec, result: Rec, status: string, fields: Rec = {}) => {
    const summary = run.summary as Rec;
    const counts = summary.counts as Rec;
    counts[String(result.status)] = Number(counts[String(result.status)]) - 1;
    counts[status] = Number(counts[status]) + 1;
    Object.assign(result, fields, { status });
    e.emit('fleetHostChanged', { runId: summary.id, result });
    e.emit('fleetRunChanged', { run: summary });
  };
  const finish = (run: Rec) => {
    const summary = run.summary as Rec;
    Object.assign(summary, { status: (summary.counts as Rec).failed ? 'failed' : 'succeeded', finishedAt: Date.now() });
    e.emit('fleetRunChanged', { run: summary });
  };
  e.handle('previewFleetRun', (r) => {
    const input = r.input as Rec;
    const targets = (input.targets as Rec[]).map((t) => {
      const h = e.host(t.hostId);
      return { hostId: h.id, hostName: h.name, accountId: null, accountLabel: null, username: e.inherited(h, 'username') ?? 'root', admin: false, problem: String(h.name).includes('offline') ? 'the host does not answer' : null, note: null, windows: false };
    });
    return reply('fleetPreview', { targets, runnable: targets.filter((t) => !t.problem).length, name: String(input.text ?? '').split('\n')[0] });
  });
  e.handle('startFleetRun', (r) => {
    const input = r.input as Rec;
    const targets = (input.targets as Rec[]).map((t) => e.host(t.hostId));
    const summary: Rec = {
      id: demoId('run'), name: String(input.name || String(input.text ?? '').split('\n')[0]), status: 'running', textPreview: String(input.text ?? '').slice(0, 200), startedAt: Date.now(), finishedAt: null,
      rerunOf: null, kind: 'command', options: input.options, counts: { total: targets.length, waiting: targets.length, running: 0, succeeded: 0, failed: 0, cancelled: 0, skipped: 0 },
    };
    const results = targets.map((h, index) => ({ index, hostId: h.id, hostName: h.name, accountId: null, accountLabel: null, username: e.inherited(h, 'username') ?? 'root', status: 'waiting', exitCode: null, startedAt: null, finishedAt: null, message: null, preview: '', outputBytes: 0, truncated: false }));
    const run = { summary, text: input.text, results };
    runs.unshift(run);
    e.record('fleetRunStarted', null, null, `Started "${String(summary.name)}" on ${targets.length} hosts`);
    void (async () => {
      for (const res of results) {
        await sleep(250);
        const offline = String(res.hostName).includes('offline');
        move(run, res, offline ? 'failed' : 'succeeded', { exitCode: offline ? null : 0, startedAt: Date.now(), finishedAt: Date.now(), message: offline ? 'connection timed out' : null, preview: offline ? '' : `${String(res.hostName)}: ok`, outputBytes: offline ? 0 : 8 });
      }
      finish(run);
      e.record('fleetRunFinished', null, null, `Finished "${String(summary.name)}"`);
    })();
    return reply('fleetRun', run);
  });
  const find = (id: unknown) => runs.find((x) => (x.summary as Rec).id === id) ?? fail('notFound', 'run not found');
  e.handle('listFleetRuns', () => reply('fleetRuns', { runs: runs.map((x) => x.summary), nextBefore: null }));
  e.handle('getFleetRun', (r) => reply('fleetRun', find(r.id)));
  e.handle('getFleetOutput', (r) => {
    const res = (find(r.runId).results as Rec[])[Number(r.index)];
    return reply('fleetOutput', { output: String(res?.preview ?? ''), outputBytes: Number(res?.outputBytes ?? 0), truncated: false });
  });
  e.handle('cancelFleetRun', () => unit);
  e.handle('rerunFleetRun', () => fail('invalidInput', 'reruns are not simulated in the demo'));
  e.handle('deleteFleetRun', (r) => {
    runs.splice(runs.indexOf(find(r.id)), 1);
    e.emit('fleetRunsRemoved', { ids: [r.id] });
    return unit;
  });
  e.handle('saveFleetOutput', () => unit);
  return { runs, move, finish };
}

// Host updates: each host's package manager and what it has pending, the
// update settings of hosts and groups with where each value comes from,
// checks that take a moment, and runs on the fleet's run list that install
// and reboot. Nothing runs anywhere; an offline host fails.
function addUpdates(e: DemoEngine, fleet: FleetRuns): void {
  const HOUR = 3_600_000;
  const DEBIAN = 'Debian GNU/Linux 12 (bookworm)';
  interface UpdateState {
    manager: string | null;
    os: string | null;
    packages: Rec[];
    rebootRequired: boolean;
    checkedAtMs: number | null;
    error: string | null;
    checking: boolean;
    running: string | null;
    lastRun: Rec | null;
  }
  const pkg = (name: string, current: string, available: string, security: boolean) => ({ name, current, available, security, origin: security ? 'Debian-Security' : 'Debian' });
  const checkedAt = Date.now() - 3 * HOUR;
  const seeded: Record<string, Partial<UpdateState>> = {
    'h-db1': {
      rebootRequired: true,
      packages: [
        pkg('openssl', '3.0.15-1~deb12u1', '3.0.16-1~deb12u1', true),
        pkg('libssl3', '3.0.15-1~deb12u1', '3.0.16-1~deb12u1', true),
        pkg('linux-image-amd64', '6.1.119-1', '6.1.123-1', true),
        pkg('postgresql-15', '15.8-0+deb12u1', '15.10-0+deb12u1', false),
        pkg('tzdata', '2024a-0+deb12u1', '2024b-0+deb12u1', false),
      ],
    },
    'h-db2': { packages: [pkg('libxml2', '2.9.14+dfsg-1.3~deb12u1', '2.9.14+dfsg-1.3~deb12u2', true), pkg('curl', '7.88.1-10+deb12u8', '7.88.1-10+deb12u12', false), pkg('tzdata', '2024a-0+deb12u1', '2024b-0+deb12u1', false)] },
    'h-st1': { manager: 'dnf', os: 'Rocky Linux 9.5 (Blue Onyx)' },
    'h-lab2': { manager: null, os: null, checkedAtMs: null },
  };
  const states = new Map<string, UpdateState>();
  const offline = (h: Rec) => String(h.name).includes('offline');
  const unreachable = (h: Rec) => `connection to ${String(h.address)}:${String(h.port)} timed out`;
  const stateOf = (h: Rec): UpdateState => {
    let s = states.get(String(h.id));
    if (!s) {
      // A host added in the demo has not been checked yet.
      const known = demoHosts().some((x) => x.id === h.id);
      s = {
        manager: known ? 'apt' : null, os: known ? DEBIAN : null, packages: [], rebootRequired: false, checkedAtMs: known ? checkedAt : null,
        error: known && offline(h) ? unreachable(h) : null, checking: false, running: null, lastRun: null, ...seeded[String(h.id)],
      };
      states.set(String(h.id), s);
    }
    return s;
  };
  // Updates install as the host's admin account, else as its own login;
  // staging-2fa's login cannot use sudo, so it has none until one is set up.
  const adminOf = (h: Rec): Rec | null => {
    const admin = e.accounts.find((a) => a.role === 'admin' && (a.owner as Rec).kind === 'host' && (a.owner as Rec).id === h.id);
    if (admin) return { accountId: admin.id, label: admin.label, username: admin.username };
    if (h.id === 'h-st2') return null;
    const username = String(e.inherited(h, 'username') ?? 'root');
    return { accountId: null, label: username, username };
  };

  const DEFAULTS: Rec = { mode: 'notify', checkIntervalHours: 24, window: null, reboot: 'notify', rebootTimeoutMins: 10, healthCheck: null, rolling: false };
  const none = (): Rec => Object.fromEntries(Object.keys(DEFAULTS).map((k) => [k, null]));
  const nodeKey = (node: Rec) => `${String(node.kind)}:${String(node.id)}`;
  const own = new Map<string, Rec>([
    ['group:g-prod', { ...none(), mode: 'security', window: { days: ['sun'], startMinute: 360, endMinute: 480 }, reboot: 'automatic' }],
    ['group:g-db', { ...none(), healthCheck: 'pg_isready -q', rolling: true }],
    ['host:h-db1', { ...none(), reboot: 'notify' }],
    ['group:g-edge', { ...none(), mode: 'all', checkIntervalHours: 12, window: { days: ['mon', 'tue', 'wed', 'thu', 'fri'], startMinute: 120, endMinute: 240 } }],
  ]);
  const ownOf = (node: Rec): Rec => own.get(nodeKey(node)) ?? none();
  // The groups above a node, nearest first.
  const chainOf = (node: Rec): Array<[string, Rec]> => {
    const chain: Array<[string, Rec]> = [];
    let gid = (node.kind === 'host' ? e.host(node.id).groupId : e.group(node.id).parentId) as string | null;
    while (gid && !chain.some(([id]) => id === gid)) {
      chain.push([gid, ownOf({ kind: 'group', id: gid })]);
      gid = (e.groups.find((g) => g.id === gid)?.parentId as string | null) ?? null;
    }
    return chain;
  };
  // Each value from the node's own settings, else the nearest group's, else the default.
  const merge = (mine: Rec, chain: Array<[string, Rec]>): Rec => {
    const out: Rec = {};
    const from: Rec = {};
    for (const key of Object.keys(DEFAULTS)) {
      const link = chain.find(([, s]) => s[key] !== null);
      [out[key], from[key]] = mine[key] !== null ? [mine[key], { kind: 'own' }] : link ? [link[1][key], { kind: 'group', id: link[0] }] : [DEFAULTS[key], { kind: 'default' }];
    }
    if (out.window && ((out.window as Rec).days as unknown[]).length === 0) out.window = null;
    if (typeof out.healthCheck === 'string' && !out.healthCheck.trim()) out.healthCheck = null;
    return { ...out, from };
  };
  const effectiveOf = (node: Rec) => merge(ownOf(node), chainOf(node));
  const viewOf = (node: Rec) => ({ node, own: ownOf(node), effective: effectiveOf(node), inherited: merge(none(), chainOf(node)) });

  // When the window next opens in local time, and whether it is open now;
  // a window that ends before it starts runs past midnight.
  const WEEKDAYS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
  const windowTimes = (w: Rec, now: number) => {
    let next: number | null = null;
    let open = false;
    for (let d = -1; d <= 7; d++) {
      const day = new Date(now);
      day.setHours(0, 0, 0, 0);
      day.setDate(day.getDate() + d);
      if (!(w.days as string[]).includes(WEEKDAYS[day.getDay()]!)) continue;
      const start = day.getTime() + Number(w.startMinute) * 60_000;
      const end = day.getTime() + (Number(w.endMinute) + (Number(w.endMinute) <= Number(w.startMinute) ? 1440 : 0)) * 60_000;
      if (start <= now && now < end) open = true;
      if (start > now && next === null) next = start;
    }
    return { next, open };
  };
  const noticeOf = (settings: Rec, s: UpdateState, open: boolean): string | null => {
    if (settings.mode === 'off') return 'Updates are off for this host';
    if (settings.mode === 'notify') return null;
    if (!settings.window) return 'Automatic installs need a maintenance window';
    if (open) return 'Starts in this maintenance window';
    return s.packages.length > 0 ? 'Install waits for the maintenance window' : null;
  };
  const securityCount = (s: UpdateState) => s.packages.filter((p) => p.security).length;
  const rowOf = (h: Rec): Rec => {
    const s = stateOf(h);
    const now = Date.now();
    const settings = effectiveOf({ kind: 'host', id: h.id });
    const account = adminOf(h);
    const times = settings.window ? windowTimes(settings.window as Rec, now) : { next: null, open: false };
    const dueAt = settings.mode === 'off' ? null : s.checkedAtMs === null ? now : Math.max(now, s.checkedAtMs + Number(settings.checkIntervalHours) * HOUR);
    return {
      hostId: h.id, hostName: h.name, groupId: h.groupId ?? null, account, problem: account ? null : 'noAdminAccount', manager: s.manager, os: s.os,
      status: s.checkedAtMs === null ? null : { total: s.packages.length, security: securityCount(s), rebootRequired: s.rebootRequired, checkedAtMs: s.checkedAtMs, error: s.error },
      baseUpdate: null, settings, nextWindowMs: times.next, inWindow: times.open, nextCheckMs: account ? dueAt : null,
      notice: account ? noticeOf(settings, s, times.open) : 'Set up an admin account to check for updates', checking: s.checking, running: s.running, lastRun: s.lastRun,
    };
  };
  const changed = (h: Rec) => e.emit('hostUpdatesChanged', { info: rowOf(h) });
  const summaryText = (s: UpdateState) =>
    `${s.packages.length === 0 ? 'up to date' : `${s.packages.length} ${s.packages.length === 1 ? 'update' : 'updates'}${securityCount(s) ? ` (${securityCount(s)} security)` : ''}`}${s.rebootRequired ? ', reboot required' : ''}`;
  // The hosts asked for; none: every host.
  const hostsOf = (ids: unknown) => ((ids as string[] | undefined)?.length ? (ids as string[]).map((id) => e.host(id)) : [...e.hosts]);

  e.handle('listHostUpdates', () => reply('hostUpdates', e.hosts.map(rowOf)));
  e.handle('checkUpdates', async (r) => {
    const wanted = hostsOf(r.hostIds);
    const checked = wanted.filter((h) => adminOf(h) && !stateOf(h).running && !stateOf(h).checking);
    for (const h of checked) {
      stateOf(h).checking = true;
      changed(h);
    }
    await sleep(400);
    for (const h of checked) {
      const s = stateOf(h);
      Object.assign(s, { checking: false, checkedAtMs: Date.now(), error: offline(h) ? unreachable(h) : null });
      if (!offline(h)) Object.assign(s, { manager: s.manager ?? 'apt', os: s.os ?? DEBIAN });
      const account = String(adminOf(h)!.username);
      if (s.error) e.record('updateCheckFailed', String(h.id), account, `Could not check ${String(h.name)}: ${s.error}`);
      else e.record('updatesChecked', String(h.id), account, `Checked ${String(h.name)}: ${summaryText(s)}`);
      changed(h);
    }
    return reply('hostUpdates', wanted.map(rowOf));
  });
  e.handle('getPendingUpdates', (r) =>
    reply('pendingUpdates', hostsOf(r.hostIds).map((h) => {
      const s = stateOf(h);
      return { hostId: h.id, hostName: h.name, manager: s.manager, checkedAtMs: s.checkedAtMs, packages: s.packages, baseUpdate: null, rebootRequired: s.rebootRequired, error: s.error };
    })),
  );
  e.handle('getUpdateSettings', (r) => reply('updateSettings', viewOf(r.node as Rec)));
  e.handle('setUpdateSettings', (r) => {
    const node = r.node as Rec;
    const settings: Rec = { ...none(), ...(r.settings as Rec) };
    const hours = settings.checkIntervalHours as number | null;
    const mins = settings.rebootTimeoutMins as number | null;
    const w = settings.window as Rec | null;
    if (hours !== null && (hours < 1 || hours > 168)) fail('invalidInput', 'check every 1 to 168 hours');
    if (mins !== null && (mins < 1 || mins > 120)) fail('invalidInput', 'allow 1 to 120 minutes for a host to come back');
    if (w && (Number(w.startMinute) > 1439 || Number(w.endMinute) > 1439)) fail('invalidInput', 'window times must be between 00:00 and 23:59');
    if (w) settings.window = { ...w, days: WEEKDAYS.slice(1).concat('sun').filter((d) => (w.days as string[]).includes(d)) };
    if (typeof settings.healthCheck === 'string') settings.healthCheck = settings.healthCheck.trim();
    // Only a group's hosts can take turns.
    if (node.kind === 'host') {
      e.host(node.id);
      settings.rolling = null;
    } else e.group(node.id);
    own.set(nodeKey(node), settings);
    e.record('updateSettingsChanged', node.kind === 'host' ? String(node.id) : null, null, 'Changed the update settings');
    e.emit('updateSettingsChanged');
    return reply('updateSettings', viewOf(node));
  });

  const COMMANDS: Record<string, [all: string, security: string]> = {
    apt: [
      'apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold dist-upgrade',
      'apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold --only-upgrade install <security updates>',
    ],
    dnf: ['dnf -y upgrade --refresh', 'dnf -y upgrade --refresh --security'],
  };
  // A host and every host of a group and the groups below it, once each.
  const runHosts = (input: Rec): Rec[] => {
    const ids = new Set<string>((input.hostIds as string[] | undefined) ?? []);
    if (input.groupId) {
      const inside = groupAndBelow(e, input.groupId);
      for (const h of e.hosts) if (inside.has(String(h.groupId))) ids.add(String(h.id));
    }
    if (ids.size === 0) fail('invalidInput', 'choose at least one host');
    return [...ids].map((id) => e.host(id));
  };
  const plan = (input: Rec) => {
    const scope = String(input.scope);
    const hosts = runHosts(input);
    const rolling = typeof input.rolling === 'boolean' ? input.rolling : input.groupId ? Boolean(effectiveOf({ kind: 'group', id: input.groupId }).rolling) : false;
    const planned = hosts.map((h) => {
      const s = stateOf(h);
      const account = adminOf(h);
      const wanted = scope === 'security' ? s.packages.filter((p) => p.security) : s.packages;
      const command = scope === 'rebootOnly' ? 'reboot' : s.manager ? (COMMANDS[s.manager]?.[scope === 'security' ? 1 : 0] ?? null) : null;
      const problem = !account ? 'No admin account: set up an admin account first' : s.running ? 'Already in an update run' : null;
      const note = problem || scope === 'rebootOnly' ? null : s.checkedAtMs === null ? 'Not checked yet: the run refreshes the package lists first' : wanted.length === 0 ? 'Nothing was pending at the last check' : null;
      return {
        hostId: h.id, hostName: h.name, account, manager: s.manager, baseUpdate: null, rebootRequired: s.rebootRequired, checkedAtMs: s.checkedAtMs, command, problem, note,
      };
    });
    const target = input.groupId ? String(e.group(input.groupId).name) : hosts.length === 1 ? String(hosts[0]!.name) : `${hosts.length} hosts`;
    const name = `${scope === 'rebootOnly' ? `Reboot ${target}` : `Install ${scope === 'security' ? 'security updates' : 'all updates'} on ${target}`}${rolling && hosts.length > 1 ? ' (rolling)' : ''}`;
    return { hosts: planned, runnable: planned.filter((p) => p.problem === null).length, rolling, name };
  };
  e.handle('previewUpdateRun', (r) => reply('updatePreview', plan(r.input as Rec)));
  e.handle('startUpdateRun', (r) => {
    const input = r.input as Rec;
    const scope = String(input.scope);
    const reboot = scope === 'rebootOnly' ? 'always' : String(input.reboot);
    const p = plan(input);
    const now = Date.now();
    const rebootText = reboot === 'never' ? 'no reboot' : reboot === 'always' ? 'reboot' : 'reboot if required';
    const scopeText = scope === 'security' ? 'security updates' : scope === 'rebootOnly' ? 'nothing (reboot only)' : 'all updates';
    const text = [
      `Host updates: install ${scopeText}; ${rebootText}${p.rolling ? '; one host at a time, stopping at the first failure' : ''}`,
      ...p.hosts.map((h) => `${String(h.hostName)} (${h.manager ?? 'not checked yet'}): ${h.command ?? 'detected on the host'}`),
    ].join('\n');
    const results: Rec[] = p.hosts.map((h, index) => ({
      index, hostId: h.hostId, hostName: h.hostName, accountId: h.account?.accountId ?? null, accountLabel: h.account?.accountId ? h.account.label : null, username: h.account?.username ?? '',
      status: h.problem ? 'skipped' : 'waiting', exitCode: null, startedAt: null, finishedAt: h.problem ? now : null, message: h.problem, preview: '', outputBytes: 0, truncated: false,
    }));
    const skipped = results.filter((x) => x.status === 'skipped').length;
    const summary: Rec = {
      id: demoId('run'), name: p.name, status: 'running', textPreview: text.slice(0, 200), startedAt: now, finishedAt: null, rerunOf: null, kind: 'updates',
      options: { sudo: 'passwordless', mode: p.rolling ? 'rolling' : 'parallel', concurrency: 8, batchSize: 1, stopOnFailure: p.rolling, healthCheck: null, timeoutSecs: 6300 },
      counts: { total: results.length, waiting: results.length - skipped, running: 0, succeeded: 0, failed: 0, cancelled: 0, skipped },
    };
    const run = { summary, text, results };
    fleet.runs.unshift(run);
    e.record('updateRunStarted', null, null, `Started "${p.name}" on ${results.length} hosts`);
    const runId = String(summary.id);
    const lastRun = (status: string, installed: boolean, rebooted: boolean, message: string | null) => ({
      runId, status, installed, rebooted, finishedAtMs: status === 'running' ? null : Date.now(), message, automatic: false,
    });
    for (const res of results.filter((x) => x.status === 'waiting')) stateOf(e.host(res.hostId)).running = runId;
    // One host's install and reboot; false when it failed.
    const update = async (res: Rec): Promise<boolean> => {
      const h = e.host(res.hostId);
      const s = stateOf(h);
      s.lastRun = lastRun('running', false, false, null);
      fleet.move(run, res, 'running', { startedAt: Date.now() });
      changed(h);
      await sleep(300);
      s.running = null;
      if (offline(h)) {
        s.lastRun = lastRun('failed', scope !== 'rebootOnly', false, unreachable(h));
        fleet.move(run, res, 'failed', { finishedAt: Date.now(), message: unreachable(h) });
        e.record(scope === 'rebootOnly' ? 'hostRebootFailed' : 'updateInstallFailed', String(h.id), String(res.username), `Updates failed on ${String(h.name)}: ${unreachable(h)}`);
        changed(h);
        return false;
      }
      const installed = scope === 'rebootOnly' ? [] : s.packages.filter((x) => scope === 'all' || x.security);
      const rebooted = reboot === 'always' || (reboot === 'ifRequired' && s.rebootRequired);
      Object.assign(s, { packages: s.packages.filter((x) => !installed.includes(x)), rebootRequired: s.rebootRequired && !rebooted, checkedAtMs: Date.now(), error: null });
      s.lastRun = lastRun('succeeded', scope !== 'rebootOnly', rebooted, null);
      const preview = `${installed.length} upgraded, 0 newly installed, 0 to remove${rebooted ? '\nrebooted; the host is back' : ''}`;
      fleet.move(run, res, 'succeeded', { exitCode: 0, finishedAt: Date.now(), preview, outputBytes: preview.length });
      if (scope !== 'rebootOnly') e.record('updatesInstalled', String(h.id), String(res.username), `Installed updates on ${String(h.name)}${rebooted ? ', rebooted' : ''}`);
      else e.record('hostRebooted', String(h.id), String(res.username), `Rebooted ${String(h.name)}`);
      changed(h);
      return true;
    };
    void (async () => {
      await sleep(100);
      const waiting = results.filter((x) => x.status === 'waiting');
      if (!p.rolling) await Promise.all(waiting.map(update));
      else {
        // A rolling run stops at its first failure; the hosts after it are not run.
        let failed = false;
        for (const res of waiting) {
          if (!failed) failed = !(await update(res));
          else {
            const h = e.host(res.hostId);
            Object.assign(stateOf(h), { running: null, lastRun: lastRun('stopped', false, false, 'the rolling run stopped') });
            fleet.move(run, res, 'skipped', { finishedAt: Date.now(), message: 'Not run: the rolling run stopped' });
            changed(h);
          }
        }
      }
      fleet.finish(run);
      e.record('updateRunFinished', null, null, `Finished "${p.name}"`);
    })();
    return reply('fleetRun', run);
  });
}

function addLogsSyncWorkspaces(e: DemoEngine): void {
  let logSettings: Rec = { folder: null, keepRaw: false, retentionDays: 30, maxFileMb: 10 };
  const defaultLogFolder = '/home/demo/.config/Qorvane/session-logs';
  const logFolder = () => String(logSettings.folder ?? defaultLogFolder);
  const logging = new Map<string, boolean>();
  e.handle('getSessionLogSettings', () => reply('sessionLogSettings', { settings: logSettings, folder: logFolder(), defaultFolder: defaultLogFolder }));
  e.handle('setSessionLogSettings', (r) => {
    logSettings = r.settings as Rec;
    return reply('sessionLogSettings', { settings: logSettings, folder: logFolder(), defaultFolder: defaultLogFolder });
  });
  const nodeKey = (node: Rec) => `${String(node.kind)}:${String(node.id)}`;
  // A node's own switch, else the nearest group's, else off.
  const loggingOf = (node: Rec): Rec => {
    const own = logging.get(nodeKey(node)) ?? null;
    let from: string | null = null;
    let inherited = false;
    let gid = node.kind === 'host' ? (e.host(node.id).groupId as string | null) : (e.group(node.id).parentId as string | null);
    while (gid) {
      const set = logging.get(`group:${gid}`);
      if (set !== undefined) {
        from = gid;
        inherited = set;
        break;
      }
      gid = (e.groups.find((g) => g.id === gid)?.parentId as string | null) ?? null;
    }
    return { node, own, effective: own ?? inherited, inherited, inheritedFrom: from };
  };
  e.handle('getSessionLogging', (r) => reply('sessionLogging', loggingOf(r.node as Rec)));
  e.handle('setSessionLogging', (r) => {
    if (r.enabled === null) logging.delete(nodeKey(r.node as Rec));
    else logging.set(nodeKey(r.node as Rec), Boolean(r.enabled));
    e.emit('sessionLoggingChanged');
    return reply('sessionLogging', loggingOf(r.node as Rec));
  });
  e.handle('setSessionLogActive', (r) => {
    const s = e.session(r.sessionId);
    s.info = { ...s.info, logging: Boolean(r.active), logPath: r.active ? `${logFolder()}/${String(s.info.title)}.log` : null };
    if (r.active) e.record('sessionLogStarted', s.info.hostId, String(s.info.username), `Started a session log of ${String(s.info.title)}`);
    e.emit('sessionChanged', { session: s.info });
    return reply('session', s.info);
  });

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

  let workspaces: Rec[] = [];
  let workspaceSettings: Rec = { reopenAtLaunch: false, saveOnQuit: false, lastId: null };
  // The last layout each window reported; a saved workspace is their copy.
  const layouts = new Map<string, Rec>();
  e.handle('reportWindowLayout', (r) => {
    if (r.layout) layouts.set(String(r.window), r.layout as Rec);
    else layouts.delete(String(r.window));
    return unit;
  });
  e.handle('listWorkspaces', () => reply('workspaces', workspaces));
  e.handle('saveWorkspace', (r) => {
    const existing = workspaces.find((w) => w.id === r.id);
    const bounds = new Map(((r.bounds as Rec[] | undefined) ?? []).map((b) => [String(b.window), b.bounds]));
    const windows = [...layouts].map(([label, l]) => ({ ...l, bounds: bounds.get(label) ?? l.bounds ?? null }));
    const w = { id: existing?.id ?? demoId('ws'), name: r.name ?? existing?.name ?? 'Workspace', automatic: false, windows, createdAt: existing?.createdAt ?? Date.now(), updatedAt: Date.now() };
    workspaces = [...workspaces.filter((x) => x.id !== w.id), w];
    e.record('workspaceSaved', null, null, `Saved the workspace "${String(r.name)}"`);
    e.emit('workspacesChanged');
    return reply('workspace', w);
  });
  e.handle('renameWorkspace', (r) => {
    const w = workspaces.find((x) => x.id === r.id) ?? fail('notFound', 'workspace not found');
    w.name = r.name;
    e.emit('workspacesChanged');
    return reply('workspace', w);
  });
  e.handle('deleteWorkspace', (r) => {
    workspaces = workspaces.filter((x) => x.id !== r.id);
    e.record('workspaceDeleted', null, null, 'Deleted a workspace');
    e.emit('workspacesChanged');
    return unit;
  });
  e.handle('openWorkspace', (r) => {
    const w = workspaces.find((x) => x.id === r.id) ?? fail('notFound', 'workspace not found');
    e.record('workspaceOpened', null, null, `Opened the workspace "${String(w.name)}"`);
    // Its terminals open again as new pretend sessions.
    const sessions: Rec[] = [];
    const visit = (pane: Rec) => {
      if (pane.kind === 'leaf') {
        if (pane.target) sessions.push(e.openSession(pane.target as Rec, Number(r.cols) || 80, Number(r.rows) || 24));
      } else {
        visit(pane.a as Rec);
        visit(pane.b as Rec);
      }
    };
    for (const win of w.windows as Rec[]) for (const tab of (win.tabs as Rec[]) ?? []) if (tab.kind === 'terminal' && tab.layout) visit(tab.layout as Rec);
    return reply('openedWorkspace', { workspace: w, sessions, notices: [] });
  });
  e.handle('takeLaunchWorkspace', () => reply('launchWorkspace', null));
  e.handle('getWorkspaceSettings', () => reply('workspaceSettings', workspaceSettings));
  e.handle('setWorkspaceSettings', (r) => {
    workspaceSettings = r.settings as Rec;
    return reply('workspaceSettings', workspaceSettings);
  });
}

// Backups: nothing is written anywhere; exports and automatic backups only
// count the demo's records and remember when they ran.
function addBackups(e: DemoEngine): void {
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
