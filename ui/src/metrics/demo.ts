// Made-up samples of the hosts with monitoring on, a new one every ten
// seconds while the vault is open; the offline hosts are down.

import { type DemoEngine, demoId, type Rec, reply, unit } from '../base/api/demo/demo_engine';

export function addMetricsDemo(e: DemoEngine): void {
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
