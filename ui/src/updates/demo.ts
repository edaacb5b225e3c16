// Host updates: each host's package manager and what it has pending, the
// update settings of hosts and groups with where each value comes from,
// checks that take a moment, and runs on the fleet's run list that install
// and reboot. Nothing runs anywhere; an offline host fails.

import { demoHosts } from '../base/api/demo/demo_data';
import { type DemoEngine, demoId, fail, type Rec, reply, sleep } from '../base/api/demo/demo_engine';
import { fleetRuns } from '../fleet/demo';

export function addUpdatesDemo(e: DemoEngine): void {
  const fleet = fleetRuns(e);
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
      const inside = e.groupAndBelow(input.groupId);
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
