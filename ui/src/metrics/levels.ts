// Alert levels computed in the page from a set of thresholds, and the
// value formats every monitoring view shares.

import { formatBytes } from '../base/bytes';
import type { AlertLevel, CertificateStatus, DiskUsage, HostHealth, MetricsSample, Thresholds } from './types';

export const DEFAULT_THRESHOLDS: Thresholds = {
  cpuWarn: 80,
  cpuCrit: 95,
  memWarn: 85,
  memCrit: 95,
  diskWarn: 80,
  diskCrit: 90,
  latencyWarnMs: 250,
  latencyCritMs: 1000,
  notify: true,
  failedServicesWarn: 1,
  failedServicesCrit: null,
  certWarnDays: 21,
  certCritDays: 7,
  rebootWarn: true,
  securityUpdatesWarn: 1,
};

const RANK: Record<AlertLevel, number> = { ok: 0, warning: 1, critical: 2 };

export function levelRank(level: AlertLevel): number {
  return RANK[level];
}

export function worstLevel(levels: AlertLevel[]): AlertLevel {
  return levels.reduce<AlertLevel>((worst, l) => (RANK[l] > RANK[worst] ? l : worst), 'ok');
}

// Higher is worse; a missing value or an unset level never alerts.
export function levelAbove(value: number | null | undefined, warn: number | null, crit: number | null): AlertLevel {
  if (value === null || value === undefined) return 'ok';
  if (crit !== null && value >= crit) return 'critical';
  if (warn !== null && value >= warn) return 'warning';
  return 'ok';
}

// Lower is worse (days until a certificate expires).
export function levelBelow(value: number | null | undefined, warn: number | null, crit: number | null): AlertLevel {
  if (value === null || value === undefined) return 'ok';
  if (crit !== null && value <= crit) return 'critical';
  if (warn !== null && value <= warn) return 'warning';
  return 'ok';
}

export function memPercent(sample: MetricsSample): number | null {
  if (sample.memTotal === null || sample.memUsed === null || sample.memTotal <= 0) return null;
  return (sample.memUsed / sample.memTotal) * 100;
}

export function swapPercent(sample: MetricsSample): number | null {
  if (sample.swapTotal === null || sample.swapUsed === null || sample.swapTotal <= 0) return null;
  return (sample.swapUsed / sample.swapTotal) * 100;
}

export function diskPercent(disk: DiskUsage): number | null {
  return disk.totalBytes > 0 ? (disk.usedBytes / disk.totalBytes) * 100 : null;
}

// The disk with the highest share in use; disks without a size do not count.
export function fullestDisk(disks: DiskUsage[]): { disk: DiskUsage; percent: number } | null {
  let best: { disk: DiskUsage; percent: number } | null = null;
  for (const disk of disks) {
    const percent = diskPercent(disk);
    if (percent !== null && (best === null || percent > best.percent)) best = { disk, percent };
  }
  return best;
}

// The certificate that expires first among those with a known expiry.
export function soonestCertificate(certificates: CertificateStatus[]): CertificateStatus | null {
  let best: CertificateStatus | null = null;
  for (const c of certificates) {
    if (c.daysLeft !== null && (best === null || c.daysLeft < (best.daysLeft as number))) best = c;
  }
  return best;
}

export interface LevelWithReasons {
  level: AlertLevel;
  reasons: string[];
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// Failed services, the soonest certificate, a pending reboot and security
// updates, each with the reason it shows when it is the worst.
export function healthLevels(sample: MetricsSample | null, health: HostHealth | undefined, t: Thresholds): Array<LevelWithReasons & { check: string }> {
  const out: Array<LevelWithReasons & { check: string }> = [];
  const failed = sample?.failedServices;
  if (failed && failed.manager !== null && failed.error === null) {
    const level = levelAbove(failed.count, t.failedServicesWarn, t.failedServicesCrit);
    out.push({ check: 'services', level, reasons: [plural(failed.count, 'failed service', 'failed services')] });
  }
  const soonest = soonestCertificate(health?.certificates ?? []);
  if (soonest !== null) {
    const level = levelBelow(soonest.daysLeft, t.certWarnDays, t.certCritDays);
    out.push({ check: 'certificate', level, reasons: [`certificate ${formatCertExpiry(soonest.daysLeft as number)}`] });
  }
  const updates = health?.updates;
  if (updates) {
    out.push({ check: 'reboot', level: t.rebootWarn && updates.rebootRequired ? 'warning' : 'ok', reasons: ['reboot required'] });
    if (updates.security !== null) {
      const level = levelAbove(updates.security, t.securityUpdatesWarn, null);
      out.push({ check: 'updates', level, reasons: [plural(updates.security, 'security update', 'security updates')] });
    }
  }
  return out;
}

function worstOf(parts: LevelWithReasons[]): LevelWithReasons {
  const level = worstLevel(parts.map((p) => p.level));
  if (level === 'ok') return { level, reasons: [] };
  return { level, reasons: parts.filter((p) => p.level === level).flatMap((p) => p.reasons) };
}

// The level a host shows under a set of thresholds, with the reasons that
// put it there. A host that stopped answering is critical whatever else.
export function overallLevel(sample: MetricsSample | null, health: HostHealth | undefined, t: Thresholds): LevelWithReasons {
  const healthPart = worstOf(healthLevels(sample, health, t));
  if (sample === null || sample.status === 'unknown') return healthPart;
  if (sample.status === 'down') return { level: 'critical', reasons: ['Not responding'] };
  const mem = memPercent(sample);
  const disk = fullestDisk(sample.disks);
  const live: LevelWithReasons[] = [
    { level: levelAbove(sample.cpuPercent, t.cpuWarn, t.cpuCrit), reasons: [`CPU ${formatPercent(sample.cpuPercent)}`] },
    { level: levelAbove(mem, t.memWarn, t.memCrit), reasons: [`memory ${formatPercent(mem)}`] },
    {
      level: levelAbove(disk?.percent, t.diskWarn, t.diskCrit),
      reasons: disk ? [`disk ${disk.disk.mount} ${formatPercent(disk.percent)}`] : [],
    },
    { level: levelAbove(sample.latencyMs, t.latencyWarnMs, t.latencyCritMs), reasons: [`latency ${formatLatency(sample.latencyMs)}`] },
  ];
  return worstOf([...live, healthPart]);
}

// Value formats.

export function formatPercent(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '–';
  if (value > 0 && value < 10) return `${value.toFixed(1)}%`;
  return `${Math.round(value)}%`;
}

export function formatLatency(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return '–';
  if (ms === 0) return '<1 ms';
  return `${Math.round(ms)} ms`;
}

export { formatBytes };

export function formatRate(bps: number | null | undefined): string {
  if (bps === null || bps === undefined) return '–';
  return `${formatBytes(Math.round(bps))}/s`;
}

export function formatUptime(secs: number | null | undefined): string {
  if (secs === null || secs === undefined) return '–';
  const d = Math.floor(secs / 86400);
  const h = Math.floor((secs % 86400) / 3600);
  const m = Math.floor((secs % 3600) / 60);
  if (d >= 1) return `${d}d ${h}h`;
  if (h >= 1) return `${h}h ${m}m`;
  return `${m}m`;
}

export function formatLoad(load: number[] | null | undefined): string {
  if (!load || load.length === 0) return '–';
  return load.map((v) => v.toFixed(2)).join(' ');
}

export function formatAgo(atMs: number | null | undefined, nowMs: number): string {
  if (atMs === null || atMs === undefined) return 'never';
  const secs = Math.max(0, (nowMs - atMs) / 1000);
  if (secs < 5) return 'just now';
  if (secs < 60) return `${Math.floor(secs)} s ago`;
  if (secs < 3600) return `${Math.floor(secs / 60)} min ago`;
  return `${Math.floor(secs / 3600)} h ago`;
}

export function formatCertExpiry(daysLeft: number): string {
  if (daysLeft < -1) return `expired ${-daysLeft} days ago`;
  if (daysLeft === -1) return 'expired yesterday';
  if (daysLeft === 0) return 'expires today';
  if (daysLeft === 1) return 'expires tomorrow';
  return `expires in ${daysLeft} days`;
}

export function formatShortDays(daysLeft: number): string {
  if (daysLeft < 0) return 'expired';
  if (daysLeft === 0) return 'today';
  return `${daysLeft} d`;
}

export const LEVEL_COLOURS: Record<AlertLevel | 'up' | 'none', string> = {
  up: '#22c55e',
  ok: '#22c55e',
  warning: '#f59e0b',
  critical: '#ef4444',
  none: '#6b7483',
};
