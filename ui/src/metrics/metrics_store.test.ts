import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import { cert, health, sample } from '../test/metrics_samples';
import type { Dashboard, HistoryPoint } from './types';

let bridge: FakeBridge;
let store: typeof import('./metrics_store');
let dashboards: typeof import('./dashboards_store');
let routes: typeof import('./routes');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => Promise<unknown> | unknown;

const point = (atMs: number): HistoryPoint => ({ atMs, up: true, latencyMs: 1, cpuPercent: 1, memPercent: 1, netRxBps: 0, netTxBps: 0 });
const messages = () => toasts.toastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  answer = () => ({ kind: 'unit' });
  sent = bridge.answerApi((req) => answer(req));
  store = await import('./metrics_store');
  dashboards = await import('./dashboards_store');
  routes = await import('./routes');
  toasts = await import('../base/ui/toasts');
});

afterEach(() => {
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the hour of history', () => {
  const HOUR = 3_600_000;
  it.each([
    ['keeps the points of the hour before the new one', [1000, 2000], 3000, [1000, 2000, 3000]],
    ['drops a point an hour or more older', [1000, 2000, 2001, HOUR + 1500], HOUR + 2000, [2001, HOUR + 1500, HOUR + 2000]],
    ['drops a point at the same time as the new one', [1000, 2000], 2000, [1000, 2000]],
    ['drops points later than the new one', [1000, 5000], 3000, [1000, 3000]],
  ])('%s', (_name, before, at, after) => {
    expect(store.appendPoint(before.map(point), point(at)).map((p) => p.atMs)).toEqual(after);
  });

  it('merges an event into the entry, keeping its interval', () => {
    store.ingestMetrics([{ hostId: 'h1', latest: null, history: [point(1000)], intervalSecs: 10 }]);
    const events = routes.metricRoutes();
    events.metricsUpdated!.apply({ sample: sample({ atMs: 2000 }), point: point(2000) }, {} as never);
    const entry = store.metricsStore.getState().hosts.h1!;
    expect([entry.latest?.atMs, entry.history.map((p) => p.atMs), entry.intervalSecs]).toEqual([2000, [1000, 2000], 10]);
  });
});

describe('health entries and certificate checks', () => {
  const updates = { total: 2, security: 0, rebootRequired: false, checkedAtMs: 0, error: null };

  it('removes an entry with nothing to say', () => {
    store.putHealth(health({ certificates: [cert('web', 30)] }));
    expect(Object.keys(store.healthStore.getState().hosts)).toEqual(['h1']);
    store.putHealth(health());
    expect(store.healthStore.getState().hosts).toEqual({});
  });

  it('keeps the updates of a host whose check found no links', async () => {
    store.putHealth(health({ updates, certificates: [cert('web', 30)] }));
    answer = () => ({ kind: 'health', value: [] });
    await store.checkCertificates('h1');
    expect(store.healthStore.getState().hosts.h1).toEqual(health({ updates }));
    expect(store.healthStore.getState().checking).toEqual([]);
  });

  it('ignores a second press while a check runs, and reports a failure', async () => {
    let fail!: (e: unknown) => void;
    answer = () => new Promise((_resolve, reject) => (fail = reject));
    const first = store.checkCertificates(null);
    await settle();
    void store.checkCertificates(null);
    expect(store.healthStore.getState().checking).toEqual(['*']);
    expect(store.isChecking(store.healthStore.getState().checking, 'any-host')).toBe(true);
    fail({ code: 'io', message: 'network down' });
    await first;
    expect(sent.filter((r) => r.cmd === 'checkCertificates')).toHaveLength(1);
    expect(store.healthStore.getState().checking).toEqual([]);
    expect(messages()).toEqual(['error: Could not check certificates: network down']);
  });
});

describe('saving dashboards', () => {
  const board = (name: string): Dashboard => ({ id: 'd1', name, view: 'tiles', tiles: [] });

  it('saves changes one after the other and reloads once, after the last', async () => {
    const releases: Array<() => void> = [];
    answer = (req) => {
      if (req.cmd === 'listDashboards') return { kind: 'dashboards', value: [board('Second')] };
      return new Promise((resolve) => releases.push(() => resolve({ kind: 'dashboard', value: req.dashboard })));
    };
    dashboards.dashboardsStore.setState({ list: [board('Start')], loaded: true });
    const first = dashboards.updateDashboard('d1', (d) => ({ ...d, name: 'First' }));
    const second = dashboards.updateDashboard('d1', (d) => ({ ...d, name: 'Second' }));
    expect(dashboards.dashboardsStore.getState().list[0]?.name).toBe('Second');
    await settle();
    // A change elsewhere while saves are queued does not reload the list.
    await dashboards.reloadDashboards();
    expect(sent.map((r) => r.cmd)).toEqual(['saveDashboard']);
    releases.shift()!();
    await first;
    await settle();
    releases.shift()!();
    await second;
    const saved = sent.filter((r) => r.cmd === 'saveDashboard').map((r) => (r.dashboard as Dashboard).name);
    expect(saved).toEqual(['First', 'Second']);
    expect(sent.map((r) => r.cmd)).toEqual(['saveDashboard', 'saveDashboard', 'listDashboards']);
  });

  it('says why a save failed and keeps the change until the next reload', async () => {
    answer = (req) => {
      if (req.cmd === 'saveDashboard') throw { code: 'invalidInput', message: 'enter a dashboard name (up to 100 characters)' };
      return { kind: 'dashboards', value: [board('Stored')] };
    };
    dashboards.dashboardsStore.setState({ list: [board('Start')], loaded: true });
    await dashboards.updateDashboard('d1', (d) => ({ ...d, name: 'Changed' }));
    expect(messages()).toEqual(['error: Could not save the dashboard: enter a dashboard name (up to 100 characters)']);
    expect(dashboards.dashboardsStore.getState().list[0]?.name).toBe('Stored');
  });

  it('reports "Already on" when every target is there', () => {
    dashboards.dashboardsStore.setState({
      list: [{ ...board('Ops'), tiles: [{ id: 't', target: { kind: 'host', hostId: 'h1' }, x: 0, y: 0, w: 3, h: 3, thresholds: {} as never }] }],
    });
    dashboards.addTargets('d1', [{ kind: 'host', hostId: 'h1' }]);
    expect(messages()).toEqual(['info: Already on "Ops".']);
    expect(sent).toEqual([]);
  });
});
