// The offline demo against what the interface expects of the engine: the
// vault's rules and errors, every method the interface sends answered,
// pretend sessions from the handshake to the shell, host-key prompts, the
// replay cap and the activity it records.

import ts from 'typescript';
import { describe, expect, it } from 'vitest';

import type { CoreEvent, TerminalHandlers } from '../types';
import { createDemoTransport } from '../../../demo';
import { REPLAY_CAP } from './demo_engine';

const decoder = new TextDecoder();

function demo(search = '') {
  const engine = createDemoTransport(search);
  const events: CoreEvent[] = [];
  engine.onEvent((e) => events.push(e));
  return { engine, events };
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => 'resolved',
    (e: unknown) => e,
  );
}

async function unlockedDemo() {
  const d = demo();
  await d.engine.call({ cmd: 'vaultInitialize', password: 'demo-password' });
  return d;
}

// A terminal attached to a session: everything it was sent, as text.
async function terminal(engine: ReturnType<typeof createDemoTransport>, id: string) {
  let text = '';
  const handlers: TerminalHandlers = {
    onReset: (b) => (text = decoder.decode(b)),
    onData: (b) => (text += decoder.decode(b)),
  };
  await engine.attach(id, handlers);
  return () => text;
}

async function until(what: string, test: () => boolean, ms = 5000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

describe('the vault', () => {
  it('opens on the set-up card and keeps the engine\'s rules', async () => {
    const { engine, events } = demo();
    expect(await engine.call({ cmd: 'vaultStatus' })).toEqual({ kind: 'vaultStatus', value: { state: 'uninitialized' } });
    expect(await failure(engine.call({ cmd: 'listTree' }))).toEqual({ code: 'locked', message: 'the vault is locked' });
    expect(await failure(engine.call({ cmd: 'vaultUnlock', password: 'x' }))).toEqual({ code: 'invalidInput', message: 'the vault is not set up yet' });
    expect(await failure(engine.call({ cmd: 'vaultInitialize', password: 'short' }))).toEqual({ code: 'invalidInput', message: 'the app password must be at least 8 characters' });
    expect(await engine.call({ cmd: 'vaultInitialize', password: 'demo-password' })).toEqual({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } });
    expect(await failure(engine.call({ cmd: 'vaultInitialize', password: null }))).toEqual({ code: 'invalidInput', message: 'the vault is already set up' });

    await engine.call({ cmd: 'vaultLock' });
    expect(await engine.call({ cmd: 'vaultStatus' })).toEqual({ kind: 'vaultStatus', value: { state: 'locked', passwordRequired: true } });
    const started = Date.now();
    expect(await failure(engine.call({ cmd: 'vaultUnlock', password: 'nope' }))).toEqual({ code: 'wrongPassword', message: 'wrong password' });
    expect(Date.now() - started).toBeGreaterThanOrEqual(400);
    expect((await engine.call({ cmd: 'vaultUnlock', password: 'demo-password' })).value).toEqual({ state: 'unlocked', passwordSet: true });
    expect(await failure(engine.call({ cmd: 'vaultSetPassword', current: 'wrong-one', new: 'another-password' }))).toEqual({ code: 'wrongPassword', message: 'the current password is wrong' });
    expect(await failure(engine.call({ cmd: 'nope' }))).toEqual({ code: 'internal', message: 'mock: unhandled command nope' });
    await until('the events', () => events.length >= 3);
    expect(events.map((e) => e.event)).toEqual(['vaultChanged', 'vaultChanged', 'vaultChanged']);
  });

  it.each([
    ['', true],
    ['?keyring=off', false],
  ])('reports the keyring with the page query %j', async (search, available) => {
    const { engine } = demo(search);
    expect(((await engine.call({ cmd: 'vaultKeystore' })).value as { available: boolean }).available).toBe(available);
  });
});

describe('the methods', () => {
  it('answers every method the interface sends', () => {
    const srcDir = new URL('../../../', import.meta.url).pathname;
    const sent = new Set<string>();
    for (const file of ts.sys.readDirectory(srcDir, ['.ts', '.tsx'], undefined, ['**/*'])) {
      if (/\.test\.tsx?$/.test(file) || file.includes('/api/demo')) continue;
      for (const m of (ts.sys.readFile(file) ?? '').matchAll(/\{\s*cmd:\s*'(\w+)'/g)) sent.add(m[1]!);
    }
    expect(sent.size).toBeGreaterThan(100);
    const { engine } = demo();
    expect([...sent].filter((cmd) => !engine.has(cmd)).sort()).toEqual([]);
  });

  it('holds a made-up inventory: groups, a dozen hosts, four credentials', async () => {
    const { engine } = await unlockedDemo();
    const tree = (await engine.call({ cmd: 'listTree' })).value as { groups: Array<{ name: string }>; hosts: Array<{ name: string; address: string }> };
    expect(tree.groups.map((g) => g.name)).toEqual(expect.arrayContaining(['Production', 'Web', 'Databases', 'Staging', 'Lab', 'Edge sites']));
    expect(tree.hosts.length).toBeGreaterThanOrEqual(10);
    // Documentation address ranges only: nothing a demo host names is reachable.
    expect(tree.hosts.filter((h) => !/^(192\.0\.2|198\.51\.100|203\.0\.113)\./.test(h.address))).toEqual([]);
    expect(((await engine.call({ cmd: 'listCredentials' })).value as unknown[]).length).toBe(4);
  });

  it('samples the monitored hosts, with an hour of history', async () => {
    const { engine } = await unlockedDemo();
    const metrics = (await engine.call({ cmd: 'getMetrics', hostIds: null })).value as Array<{ hostId: string; latest: { status: string; cpuPercent: number }; history: unknown[] }>;
    expect(metrics.map((m) => m.hostId)).toEqual(['h-web1', 'h-web2', 'h-db1']);
    for (const m of metrics) {
      expect(m.latest.status).toBe('up');
      expect(m.latest.cpuPercent).toBeGreaterThan(0);
      expect(m.history.length).toBeGreaterThanOrEqual(30);
    }
    const health = (await engine.call({ cmd: 'getHealth', hostIds: ['h-web1'] })).value as Array<{ certificates: Array<{ url: string }> }>;
    expect(health[0]!.certificates.map((c) => c.url)).toEqual(['https://status.example.invalid']);
  });
});

describe('a pretend session', () => {
  it('connects to a host whose key is known and runs the shell, recording the connection', async () => {
    const { engine, events } = await unlockedDemo();
    const session = (await engine.call({ cmd: 'openSession', target: { kind: 'host', hostId: 'h-web1', accountId: null }, cols: 80, rows: 24 })).value as { id: string };
    const screen = await terminal(engine, session.id);
    await until('the prompt', () => screen().includes('deploy@web-1'));
    expect(screen()).toContain('Qorvane demo');
    await engine.input(session.id, 'whoami\r');
    await engine.input(session.id, 'nosuch\r');
    await engine.input(session.id, 'cd /etc\rpwd\r');
    expect(screen()).toContain('\r\ndeploy\r\n');
    expect(screen()).toContain('nosuch: command not found');
    expect(screen()).toContain('\r\n/etc\r\n');
    expect(events.some((e) => e.event === 'prompt')).toBe(false);
    // Events arrive after the task that emitted them.
    await until('the activity event', () => events.some((e) => e.event === 'activityAdded'));
    const added = events.find((e) => e.event === 'activityAdded') as { data: { entry: { kind: string; hostId: string } } } | undefined;
    expect(added?.data.entry).toMatchObject({ kind: 'sessionOpened', hostId: 'h-web1' });
    await engine.input(session.id, 'exit\r');
    await until('the close', () => events.some((e) => e.event === 'sessionChanged' && (e.data as { session: { state: { state: string } } }).session.state.state === 'closed'));
  });

  it('fails on a host that is offline and says so in the terminal', async () => {
    const { engine, events } = await unlockedDemo();
    const session = (await engine.call({ cmd: 'openSession', target: { kind: 'host', hostId: 'h-lab3', accountId: null }, cols: 80, rows: 24 })).value as { id: string };
    const screen = await terminal(engine, session.id);
    await until('the failure', () => screen().includes('timed out'));
    expect(screen()).toContain('connection to 203.0.113.42:22 timed out');
    await until('the state', () => events.some((e) => e.event === 'sessionChanged'));
    const last = events.filter((e) => e.event === 'sessionChanged').at(-1)!.data as { session: { state: unknown } };
    expect(last.session.state).toEqual({ state: 'failed', error: 'connection to 203.0.113.42:22 timed out' });
  });

  it('asks about an unknown host key and fails when it is refused', async () => {
    const { engine, events } = await unlockedDemo();
    const session = (await engine.call({ cmd: 'openSession', target: { kind: 'host', hostId: 'h-db2', accountId: null }, cols: 80, rows: 24 })).value as { id: string };
    const screen = await terminal(engine, session.id);
    await until('the prompt', () => events.some((e) => e.event === 'prompt'));
    const prompt = events.find((e) => e.event === 'prompt')!.data as { id: string; kind: { kind: string; host: string }; sessionId: string };
    expect(prompt).toMatchObject({ kind: { kind: 'hostKeyUnknown', host: '192.0.2.22' }, sessionId: session.id });
    await engine.call({ cmd: 'respondPrompt', id: prompt.id, response: { kind: 'hostKey', accept: false } });
    await until('the failure', () => screen().includes('the host key was not accepted'));
  });

  it('keeps at most the cap of output for a replay, but never fewer than one chunk', async () => {
    const { engine } = await unlockedDemo();
    const session = (await engine.call({ cmd: 'openSession', target: { kind: 'host', hostId: 'h-lab3', accountId: null }, cols: 80, rows: 24 })).value as { id: string };
    const s = engine.sessions.get(session.id)!;
    for (let i = 0; i < 70; i++) engine.write(s, `${String(i).padStart(2, '0')}${'x'.repeat(9998)}`);
    let replay = '';
    await engine.attach(session.id, { onReset: (b) => (replay = decoder.decode(b)), onData: () => undefined });
    await until('the replay', () => replay !== '');
    expect(replay.length).toBeLessThanOrEqual(REPLAY_CAP);
    expect(replay.length).toBeGreaterThan(REPLAY_CAP - 10_000);
    expect(replay.endsWith(`69${'x'.repeat(9998)}`)).toBe(true);

    engine.write(s, 'y'.repeat(REPLAY_CAP + 5));
    await engine.attach(session.id, { onReset: (b) => (replay = decoder.decode(b)), onData: () => undefined });
    await until('the second replay', () => replay.startsWith('y'));
    expect(replay.length).toBe(REPLAY_CAP + 5);
  });

  it('refuses terminals while locked and unknown sessions', async () => {
    const { engine } = await unlockedDemo();
    expect(await failure(engine.attach('none', { onReset: () => undefined, onData: () => undefined }))).toEqual({ code: 'notFound', message: 'session not found' });
    expect(await failure(engine.input('none', 'x'))).toEqual({ code: 'notFound', message: 'session not found' });
    await engine.call({ cmd: 'vaultLock' });
    expect(await failure(engine.attach('none', { onReset: () => undefined, onData: () => undefined }))).toEqual({ code: 'locked', message: 'the vault is locked' });
  });
});

describe('discovery and host import', () => {
  it('finds the pretend hosts, shows progress, and adds the chosen ones into a new group', async () => {
    const { engine, events } = await unlockedDemo();
    const scan = (await engine.call({ cmd: 'discoverHosts', request: { scanId: 's1', targets: '203.0.113.0/28', ports: '22', allowPublic: false, concurrency: null } })).value as {
      results: Array<{ address: string; knownAs: string[]; keyStatus: string }>;
      cancelled: boolean;
    };
    expect(scan.cancelled).toBe(false);
    expect(scan.results.map((r) => r.address)).toEqual(['203.0.113.40', '203.0.113.41', '203.0.113.50', '203.0.113.51']);
    expect(scan.results[0]!.knownAs).toEqual(['lab-pi-kitchen']);
    await until('the progress', () => events.filter((e) => e.event === 'discoveryProgress').length === 4);
    const added = (await engine.call({
      cmd: 'addDiscoveredHosts',
      input: { scanId: 's1', hosts: [{ address: '203.0.113.50', port: 22, trustKey: true }], group: { kind: 'new', name: 'Cameras', parentId: null }, naming: 'dnsShortName', username: 'admin', credentialId: null },
    })).value as { groupId: string; hosts: Array<{ name: string }>; keysTrusted: number };
    expect(added.hosts.map((h) => h.name)).toEqual(['camera-gw']);
    expect(added.keysTrusted).toBe(1);
    const tree = (await engine.call({ cmd: 'listTree' })).value as { groups: Array<{ id: string; name: string }>; hosts: Array<{ name: string; groupId: string }> };
    expect(tree.hosts.find((h) => h.name === 'camera-gw')!.groupId).toBe(tree.groups.find((g) => g.name === 'Cameras')!.id);
  });

  it('previews a file, marks a host saved already, and imports only the chosen rows', async () => {
    const { engine } = await unlockedDemo();
    const source = { kind: 'csv', path: '/home/demo/Documents/hosts.csv' };
    const preview = (await engine.call({ cmd: 'previewHostImport', source })).value as { rows: Array<{ index: number; name: string; selected: boolean; duplicateOf: string | null }> };
    expect(preview.rows.map((r) => [r.name, r.selected, r.duplicateOf])).toEqual([['backup-nas', true, null], ['build-runner', true, null], ['web-1', false, 'h-web1']]);
    const report = (await engine.call({ cmd: 'importHosts', input: { source, digest: 'demo-digest', rows: [0] } })).value as { hostsCreated: number };
    expect(report.hostsCreated).toBe(1);
    const tree = (await engine.call({ cmd: 'listTree' })).value as { hosts: Array<{ name: string }> };
    expect(tree.hosts.filter((h) => h.name === 'backup-nas' || h.name === 'build-runner').map((h) => h.name)).toEqual(['backup-nas']);
  });
});

describe('admin set-up', () => {
  it('previews the steps, sets up a reachable host and rolls back an offline one', async () => {
    const { engine } = await unlockedDemo();
    const input = {
      operationId: 'op-1', targets: [{ hostId: 'h-web2', accountId: null }, { hostId: 'h-lab3', accountId: null }], username: 'admin2', existingUser: false,
      rule: 'restricted', keyType: 'ed25519', origin: null, fault: null,
    };
    const preview = (await engine.call({ cmd: 'previewAdminSetup', input })).value as { hosts: Array<{ error: string | null; steps: unknown[] }> };
    expect(preview.hosts.map((p) => p.error)).toEqual([null, 'connection to 203.0.113.42:22 timed out']);
    const done = (await engine.call({ cmd: 'setUpAdminAccount', input })).value as { results: Array<{ status: string }> };
    expect(done.results.map((r) => r.status)).toEqual(['created', 'rolledBack']);
    const accounts = (await engine.call({ cmd: 'listAccounts', owner: { kind: 'host', id: 'h-web2' } })).value as Array<{ username: string; role: string }>;
    expect(accounts).toEqual([expect.objectContaining({ username: 'admin2', role: 'admin' })]);
  });
});

describe('key operations', () => {
  it('installs a key host by host, failing on an offline one', async () => {
    const { engine, events } = await unlockedDemo();
    const op = (await engine.call({ cmd: 'deployKey', input: { operationId: 'op-k', credentialId: 'c-ed25519', targets: [{ hostId: 'h-web2', accountId: null }, { hostId: 'h-lab3', accountId: null }], origin: null } })).value as {
      results: Array<{ hostName: string; status: string }>;
    };
    expect(op.results.map((r) => [r.hostName, r.status])).toEqual([['web-2', 'deployed'], ['lab-offline-printer', 'failed']]);
    await until('the progress', () => events.filter((e) => e.event === 'keyOperationProgress').length === 4);
    const kinds = ((await engine.call({ cmd: 'listActivity', query: { hostId: null, kinds: ['keyDeployed', 'keyDeployFailed'], since: null, until: null, beforeId: null, limit: 10 } })).value as { entries: Array<{ kind: string }> }).entries.map((x) => x.kind);
    // Newest first, before the seeded history's own install.
    expect(kinds.slice(0, 2)).toEqual(['keyDeployFailed', 'keyDeployed']);

    // Only the install that worked is recorded; a rotation visits it alone.
    const listed = async (query: Record<string, string | null>) =>
      ((await engine.call({ cmd: 'listKeyDeployments', credentialId: null, hostId: null, ...query })).value as Array<{ hostName: string }>).map((d) => d.hostName);
    expect(await listed({ credentialId: 'c-ed25519' })).toEqual(['web-2']);
    expect(await listed({ hostId: 'h-lab3' })).toEqual([]);
    const rotation = (await engine.call({ cmd: 'rotateKey', input: { operationId: 'op-r', credentialId: 'c-ed25519', origin: null } })).value as {
      results: Array<{ hostName: string; status: string }>;
    };
    expect(rotation.results.map((r) => [r.hostName, r.status])).toEqual([['web-2', 'rotated']]);
    expect(await listed({ credentialId: 'c-ed25519' })).toEqual(['web-2']);
  });
});

describe('files', () => {
  it('lists a host over SFTP and copies a file to this computer in steps', async () => {
    const { engine, events } = await unlockedDemo();
    const sftp = (await engine.call({ cmd: 'sftpOpen', target: { kind: 'host', hostId: 'h-web1', accountId: null }, origin: null })).value as { id: string; home: string };
    expect(sftp.home).toBe('/home/deploy');
    const listing = (await engine.call({ cmd: 'fsList', endpoint: { kind: 'sftp', id: sftp.id }, path: '/home/deploy' })).value as { parent: string; entries: Array<{ name: string }> };
    expect(listing.parent).toBe('/home');
    expect(listing.entries.map((x) => x.name)).toContain('notes.md');
    const [t] = (await engine.call({
      cmd: 'transferEnqueue',
      items: [{ from: { kind: 'sftp', id: sftp.id }, fromPath: '/home/deploy/notes.md', to: { kind: 'local' }, toDir: '/home/demo/Downloads', deleteSourceAfter: false }],
      options: null,
    })).value as Array<{ id: string; size: number; toPath: string; state: unknown }>;
    expect(t).toMatchObject({ size: 640, toPath: '/home/demo/Downloads/notes.md', state: { state: 'queued' } });
    await until('the copy', () => events.some((e) => e.event === 'transferChanged' && (e.data as { transfer: { state: { state: string } } }).transfer.state.state === 'done'));
    const local = (await engine.call({ cmd: 'fsList', endpoint: { kind: 'local' }, path: '/home/demo/Downloads' })).value as { entries: Array<{ name: string; size: number }> };
    expect(local.entries).toContainEqual(expect.objectContaining({ name: 'notes.md', size: 640 }));
  });

  it('walks this computer\'s tree with Linux paths, from the home folder up to the root', async () => {
    const { engine } = await unlockedDemo();
    const local = { kind: 'local' };
    expect((await engine.call({ cmd: 'fsHome', endpoint: local })).value).toBe('/home/demo');
    const list = async (path: string) => (await engine.call({ cmd: 'fsList', endpoint: local, path })).value as { parent: string | null; entries: Array<{ name: string; path: string }> };
    const home = await list('/home/demo');
    expect([home.parent, home.entries.map((x) => x.path)]).toEqual(['/home', ['/home/demo/Documents', '/home/demo/Downloads', '/home/demo/Projects']]);
    expect((await list('/home')).parent).toBe('/');
    const root = await list('/');
    expect([root.parent, root.entries.map((x) => x.name)]).toEqual([null, ['home', 'tmp']]);
    // A folder made at the root and renamed takes what is inside along.
    await engine.call({ cmd: 'fsMkdir', endpoint: local, path: '/scratch' });
    await engine.call({ cmd: 'fsCreateFile', endpoint: local, path: '/scratch/a.txt' });
    await engine.call({ cmd: 'fsRename', endpoint: local, from: '/scratch', to: '/kept' });
    expect((await list('/kept')).entries.map((x) => x.path)).toEqual(['/kept/a.txt']);
    expect(await failure(engine.call({ cmd: 'fsList', endpoint: local, path: '/scratch' }))).toEqual({ code: 'notFound', message: 'not found: /scratch' });
  });
});

describe('host updates', () => {
  type Row = { hostId: string; problem: string | null; running: string | null; status: { total: number; security: number; rebootRequired: boolean } | null; lastRun: { status: string; installed: boolean; rebooted: boolean } | null };
  const rowOf = async (engine: ReturnType<typeof createDemoTransport>, hostId: string) =>
    ((await engine.call({ cmd: 'listHostUpdates' })).value as Row[]).find((r) => r.hostId === hostId)!;

  it('checks a host, then a run on the fleet list installs, reboots and leaves it up to date', async () => {
    const { engine, events } = await unlockedDemo();
    expect((await rowOf(engine, 'h-st2')).problem).toBe('noAdminAccount');
    const [checked] = (await engine.call({ cmd: 'checkUpdates', hostIds: ['h-db1'], origin: null })).value as Row[];
    expect(checked!.status).toMatchObject({ total: 5, security: 3, rebootRequired: true });
    const input = { hostIds: ['h-db1', 'h-st2'], groupId: null, scope: 'all', reboot: 'ifRequired', rolling: null, origin: null };
    const preview = (await engine.call({ cmd: 'previewUpdateRun', input })).value as { runnable: number; hosts: Array<{ problem: string | null }> };
    expect(preview.runnable).toBe(1);
    expect(preview.hosts[1]!.problem).toMatch(/^No admin account/);
    const run = (await engine.call({ cmd: 'startUpdateRun', input })).value as { summary: { id: string; kind: string }; results: Array<{ status: string }> };
    expect(run.summary.kind).toBe('updates');
    expect(run.results.map((x) => x.status)).toEqual(['waiting', 'skipped']);
    expect((await rowOf(engine, 'h-db1')).running).toBe(run.summary.id);
    const finished = () => events.some((x) => x.event === 'fleetRunChanged' && (x.data as { run: { id: string; finishedAt: number | null } }).run.finishedAt !== null);
    await until('the run', finished);
    expect(await rowOf(engine, 'h-db1')).toMatchObject({ running: null, status: { total: 0, security: 0, rebootRequired: false }, lastRun: { status: 'succeeded', installed: true, rebooted: true } });
    // The tab follows the host's row from the events alone.
    const infos = events.filter((x) => x.event === 'hostUpdatesChanged').map((x) => (x.data as { info: Row }).info).filter((r) => r.hostId === 'h-db1');
    expect(infos.at(-1)!.status!.total).toBe(0);
    expect(events.some((x) => x.event === 'fleetHostChanged' && (x.data as { runId: string }).runId === run.summary.id)).toBe(true);
    const runs = (await engine.call({ cmd: 'listFleetRuns' })).value as { runs: Array<{ id: string; status: string }> };
    expect(runs.runs[0]).toMatchObject({ id: run.summary.id, status: 'succeeded' });
  });

  it('resolves settings from the host, then its nearest group, then the defaults', async () => {
    const { engine } = await unlockedDemo();
    const view = (await engine.call({ cmd: 'getUpdateSettings', node: { kind: 'host', id: 'h-db1' } })).value as { effective: Record<string, unknown> & { from: Record<string, unknown> }; inherited: { reboot: string } };
    expect(view.effective).toMatchObject({ mode: 'security', reboot: 'notify', rolling: true, checkIntervalHours: 24 });
    expect(view.effective.from).toMatchObject({ mode: { kind: 'group', id: 'g-prod' }, reboot: { kind: 'own' }, rolling: { kind: 'group', id: 'g-db' }, checkIntervalHours: { kind: 'default' } });
    expect(view.inherited.reboot).toBe('automatic');
    const none = { mode: null, checkIntervalHours: null, window: null, reboot: null, rebootTimeoutMins: null, healthCheck: null, rolling: null };
    const set = (await engine.call({ cmd: 'setUpdateSettings', node: { kind: 'group', id: 'g-db' }, settings: { ...none, mode: 'off' } })).value as { own: { mode: string } };
    expect(set.own.mode).toBe('off');
    expect((await rowOf(engine, 'h-db2') as unknown as { settings: { mode: string; rolling: boolean } }).settings).toMatchObject({ mode: 'off', rolling: false });
    expect(await failure(engine.call({ cmd: 'setUpdateSettings', node: { kind: 'host', id: 'h-db1' }, settings: { ...none, checkIntervalHours: 0 } }))).toEqual({ code: 'invalidInput', message: 'check every 1 to 168 hours' });
  });
});

describe('session logging and workspaces', () => {
  it('inherits a group\'s logging switch and lets a host\'s own switch win', async () => {
    const { engine } = await unlockedDemo();
    const status = async (node: { kind: string; id: string }) => (await engine.call({ cmd: 'getSessionLogging', node })).value as { own: boolean | null; effective: boolean; inheritedFrom: string | null };
    await engine.call({ cmd: 'setSessionLogging', node: { kind: 'group', id: 'g-prod' }, enabled: true });
    expect(await status({ kind: 'host', id: 'h-web1' })).toMatchObject({ own: null, effective: true, inheritedFrom: 'g-prod' });
    await engine.call({ cmd: 'setSessionLogging', node: { kind: 'host', id: 'h-web1' }, enabled: false });
    expect(await status({ kind: 'host', id: 'h-web1' })).toMatchObject({ own: false, effective: false });
    await engine.call({ cmd: 'setSessionLogging', node: { kind: 'host', id: 'h-web1' }, enabled: null });
    expect((await status({ kind: 'host', id: 'h-web1' })).effective).toBe(true);
    expect(await status({ kind: 'host', id: 'h-bastion' })).toMatchObject({ effective: false, inheritedFrom: null });
  });

  it('saves the reported windows and opens their terminals again', async () => {
    const { engine } = await unlockedDemo();
    const target = { kind: 'host', hostId: 'h-web2', accountId: null };
    await engine.call({
      cmd: 'reportWindowLayout', window: 'main',
      layout: { main: true, bounds: null, active: 0, tabs: [{ kind: 'terminal', title: 'web-2', layout: { kind: 'leaf', target, title: 'web-2', sessionId: 's-old' }, focus: null, sidePanel: null }] },
    });
    const saved = (await engine.call({ cmd: 'saveWorkspace', id: null, name: 'Morning', bounds: [{ window: 'main', bounds: { x: 1, y: 2, width: 800, height: 600 } }] })).value as { id: string; windows: Array<{ bounds: unknown }> };
    expect(saved.windows).toEqual([expect.objectContaining({ bounds: { x: 1, y: 2, width: 800, height: 600 } })]);
    const opened = (await engine.call({ cmd: 'openWorkspace', id: saved.id, cols: 80, rows: 24 })).value as { sessions: Array<{ target: unknown; title: string }> };
    expect(opened.sessions.map((x) => [x.title, x.target])).toEqual([['web-2', target]]);
  });
});
