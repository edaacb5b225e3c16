import { describe, expect, it } from 'vitest';

import { footerItems, footerLabel, footerPickerRows, moveFooterMetric, toggleFooterMetric } from './footer_items';
import { healthChips, monitoringDot, updatesMark } from './health_texts';
import {
  DEFAULT_THRESHOLDS,
  formatAgo,
  formatBytes,
  formatCertExpiry,
  formatLatency,
  formatPercent,
  formatRate,
  formatShortDays,
  formatUptime,
  levelAbove,
  levelBelow,
  overallLevel,
} from './levels';
import { cert, health, sample } from '../test/metrics_samples';

describe('the level of one value', () => {
  it.each([
    ['under both levels', 50, 80, 95, 'ok'],
    ['at the warning level', 80, 80, 95, 'warning'],
    ['at the critical level', 95, 80, 95, 'critical'],
    ['critical check off', 99, 80, null, 'warning'],
    ['both checks off', 99, null, null, 'ok'],
    ['no value', null, 80, 95, 'ok'],
  ] as const)('higher is worse: %s', (_name, value, warn, crit, level) => {
    expect(levelAbove(value, warn, crit)).toBe(level);
  });

  it.each([
    ['far from expiry', 60, 21, 7, 'ok'],
    ['at the warning level', 21, 21, 7, 'warning'],
    ['at the critical level', 7, 21, 7, 'critical'],
    ['expired', -3, 21, 7, 'critical'],
  ] as const)('lower is worse: %s', (_name, value, warn, crit, level) => {
    expect(levelBelow(value, warn, crit)).toBe(level);
  });
});

describe('the overall level of a host', () => {
  const t = DEFAULT_THRESHOLDS;
  it.each([
    ['a quiet host', sample(), undefined, 'ok', []],
    ['a down host whatever its health', sample({ status: 'down', failedServices: { manager: 'systemd', count: 3, units: [], error: null } }), undefined, 'critical', ['Not responding']],
    [
      'an unknown status takes only the health levels',
      sample({ status: 'unknown', cpuPercent: 99 }),
      health({ certificates: [cert('web', 10)] }),
      'warning',
      ['certificate expires in 10 days'],
    ],
    ['no sample takes only the health levels', null, health({ updates: { total: 3, security: 2, rebootRequired: false, checkedAtMs: 0, error: null } }), 'warning', ['2 security updates']],
    [
      'the reasons of every metric at the worst level, in order',
      sample({ cpuPercent: 96, memUsed: 960, disks: [{ mount: '/var', usedBytes: 95, totalBytes: 100 }] }),
      undefined,
      'critical',
      ['CPU 96%', 'memory 96%', 'disk /var 95%'],
    ],
    [
      'health reasons join when they are as bad',
      sample({ latencyMs: 300, failedServices: { manager: 'systemd', count: 2, units: ['a', 'b'], error: null } }),
      health({ updates: { total: 1, security: 0, rebootRequired: true, checkedAtMs: 0, error: null } }),
      'warning',
      ['latency 300 ms', '2 failed services', 'reboot required'],
    ],
    ['disks without a size are not the fullest', sample({ disks: [{ mount: '/', usedBytes: 0, totalBytes: 0 }] }), undefined, 'ok', []],
    [
      'failed services are not judged when the check failed',
      sample({ failedServices: { manager: 'systemd', count: 5, units: [], error: 'denied' } }),
      undefined,
      'ok',
      [],
    ],
  ] as const)('%s', (_name, s, h, level, reasons) => {
    expect(overallLevel(s, h, t)).toEqual({ level, reasons });
  });
});

describe('value formats', () => {
  it.each([
    [formatPercent, null, '–'],
    [formatPercent, 0, '0%'],
    [formatPercent, 4.26, '4.3%'],
    [formatPercent, 10.4, '10%'],
    [formatLatency, 0, '<1 ms'],
    [formatLatency, 12.6, '13 ms'],
    [formatLatency, null, '–'],
    [formatBytes, 1023, '1023 B'],
    [formatBytes, 1536, '1.5 KiB'],
    [formatBytes, 150 * 1024 * 1024, '150 MiB'],
    [formatBytes, 2 * 1024 ** 4, '2.0 TiB'],
    [formatRate, 2047.6, '2.0 KiB/s'],
    [formatUptime, 59, '0m'],
    [formatUptime, 3700, '1h 1m'],
    [formatUptime, 90000, '1d 1h'],
    [formatCertExpiry, -5, 'expired 5 days ago'],
    [formatCertExpiry, -1, 'expired yesterday'],
    [formatCertExpiry, 0, 'expires today'],
    [formatCertExpiry, 1, 'expires tomorrow'],
    [formatCertExpiry, 30, 'expires in 30 days'],
    [formatShortDays, -2, 'expired'],
    [formatShortDays, 0, 'today'],
    [formatShortDays, 9, '9 d'],
  ] as Array<[(v: number | null) => string, number | null, string]>)('%#: %s', (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it.each([
    [null, 'never'],
    [99_000, 'just now'],
    [70_000, '30 s ago'],
    [100_000 - 5 * 60_000, '5 min ago'],
    [100_000 - 2 * 3_600_000, '2 h ago'],
  ])('time ago of %s', (at, text) => {
    expect(formatAgo(at, 100_000)).toBe(text);
  });
});

describe('the status bar items', () => {
  const ids = ['status', 'cpu', 'memory', 'failedServices', 'updates', 'reboot', 'certificates'];
  it('shows every chosen item of an up host, coloured by its level', () => {
    const items = footerItems(ids, sample({ cpuPercent: 85 }), health({ certificates: [cert('web', 5)] }), DEFAULT_THRESHOLDS);
    expect(items.map((i) => [i.text, i.level])).toEqual([
      ['Up', 'ok'],
      ['CPU 85%', 'warning'],
      ['Mem 40%', 'ok'],
      ['Svc OK', 'ok'],
      ['Upd —', 'ok'],
      ['TLS 5 d', 'critical'],
    ]);
  });

  it('keeps only the status and the health items other than failed services while down', () => {
    const h = health({ updates: { total: 4, security: 1, rebootRequired: true, checkedAtMs: 0, error: null } });
    const items = footerItems(ids, sample({ status: 'down' }), h, DEFAULT_THRESHOLDS);
    expect(items.map((i) => i.text)).toEqual(['Down', '4 upd (1 sec)', 'Reboot']);
    expect(items[0]?.level).toBe('critical');
  });

  it('speaks the long texts, the probe error, and the waiting state', () => {
    const s = sample({ probeError: 'timed out' });
    const items = footerItems(['cpu', 'disk'], s, undefined, DEFAULT_THRESHOLDS);
    expect(footerLabel('web', s, items)).toBe('web metrics: CPU 20%, disk / 50%. timed out. Show details');
    expect(footerLabel('web', null, [])).toBe('web metrics: waiting for the first sample. Show details');
  });
});

describe('the health chips of a tile', () => {
  it('names failed units, pending updates and the soonest certificate', () => {
    const s = sample({ failedServices: { manager: 'systemd', count: 4, units: ['a.service', 'b.service'], error: null } });
    const h = health({
      updates: { total: 3, security: 2, rebootRequired: true, checkedAtMs: 0, error: null },
      certificates: [cert('api', 40), cert('web', 3, { trusted: false })],
    });
    expect(healthChips(s, h)).toEqual([
      { text: '4 failed', title: 'Failed: a.service, b.service and 2 more' },
      { text: '3 updates · 2 sec', title: '3 pending' },
      { text: 'Reboot', title: 'reboot required' },
      { text: 'TLS 3 d', title: 'Certificate for web expires in 3 days (not trusted by this computer)' },
    ]);
  });

  it('shows "TLS ?" when no certificate has an expiry', () => {
    const chips = healthChips(null, health({ certificates: [cert('web', null, { error: 'connection refused' })] }));
    expect(chips.at(-1)).toEqual({ text: 'TLS ?', title: 'web: connection refused' });
  });
});

describe('the marks of a host row', () => {
  const updates = (total: number, security: number | null, rebootRequired = false, error: string | null = null) =>
    health({ updates: { total, security, rebootRequired, checkedAtMs: 0, error } });

  it.each([
    ['no check yet', health(), null],
    ['up to date', updates(0, 0), null],
    ['one plain update', updates(1, null), { text: '1 update', warning: false }],
    ['security updates', updates(5, 2), { text: '5 updates (2 security)', warning: true }],
    ['no security split', updates(3, 0), { text: '3 updates', warning: false }],
    ['a reboot alone', updates(0, 0, true), { text: 'needs a reboot', warning: true }],
    ['updates and a reboot', updates(2, null, true), { text: '2 updates, needs a reboot', warning: true }],
    ['a failed check', updates(4, 1, false, 'apt is locked'), { text: 'Update check failed: apt is locked', warning: true }],
  ])('updates mark: %s', (_name, h, mark) => {
    expect(updatesMark(h)).toEqual(mark);
  });

  it.each([
    ['up', sample({ latencyMs: 12 }), health(), 'up', 'Up, 12 ms'],
    ['up without a round trip', sample({ latencyMs: null }), health(), 'up', 'Up'],
    ['down', sample({ status: 'down' }), health(), 'down', 'Down, not responding'],
    ['waiting', null, health(), 'waiting', 'Monitoring, waiting for the first sample'],
    ['status unknown', sample({ status: 'unknown' }), health(), 'waiting', 'Monitoring, waiting for the first sample'],
    ['up with updates', sample({ latencyMs: 0 }), updates(2, 1), 'up', 'Up, <1 ms. 2 updates (1 security)'],
  ])('monitoring dot: %s', (_name, s, h, status, text) => {
    expect(monitoringDot(s, h)).toEqual({ status, text });
  });
});

describe('the status bar metric picker', () => {
  it('lists the chosen metrics first in their order, then the others in theirs, skipping unknown ids', () => {
    const rows = footerPickerRows(['disk', 'nonsense', 'status']);
    expect(rows.slice(0, 3).map((r) => [r.id, r.chosen])).toEqual([
      ['disk', true],
      ['status', true],
      ['latency', false],
    ]);
    expect(rows).toHaveLength(13);
    expect(rows.at(-1)).toEqual({ id: 'certificates', label: 'Certificates', hint: 'Days until the soonest https certificate expires', chosen: false });
  });

  it.each([
    ['ticking appends', ['cpu', 'disk'], 'status', true, ['cpu', 'disk', 'status']],
    ['unticking removes', ['cpu', 'disk', 'status'], 'disk', false, ['cpu', 'status']],
    ['ticking twice keeps one', ['cpu'], 'cpu', true, ['cpu']],
  ])('%s', (_name, chosen, id, on, after) => {
    expect(toggleFooterMetric(chosen, id, on)).toEqual(after);
  });

  it.each([
    ['earlier swaps with the one before', ['cpu', 'disk', 'status'], 'disk', -1, ['disk', 'cpu', 'status']],
    ['later swaps with the one after', ['cpu', 'disk', 'status'], 'disk', 1, ['cpu', 'status', 'disk']],
    ['the first cannot go earlier', ['cpu', 'disk'], 'cpu', -1, ['cpu', 'disk']],
    ['the last cannot go later', ['cpu', 'disk'], 'disk', 1, ['cpu', 'disk']],
    ['one not chosen stays out', ['cpu'], 'disk', 1, ['cpu']],
  ] as const)('%s', (_name, chosen, id, by, after) => {
    expect(moveFooterMetric([...chosen], id, by)).toEqual(after);
  });
});
