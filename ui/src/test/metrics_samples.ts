// Monitoring records for the interface's tests: a quiet Linux host's
// sample, a health entry and a certificate, each changed where a test needs.

import type { CertificateStatus, HostHealth, MetricsSample } from '../metrics/types';

export function sample(change: Partial<MetricsSample> = {}): MetricsSample {
  return {
    hostId: 'h1',
    atMs: 1_000_000,
    status: 'up',
    latencyMs: 12,
    os: 'Linux',
    uptimeSecs: 3 * 86400 + 4 * 3600,
    cpuPercent: 20,
    load: [0.5, 0.25, 0.1],
    memTotal: 1000,
    memUsed: 400,
    swapTotal: 0,
    swapUsed: 0,
    disks: [{ mount: '/', usedBytes: 50, totalBytes: 100 }],
    netRxBps: 2048,
    netTxBps: 100,
    probeError: null,
    failedServices: { manager: 'systemd', count: 0, units: [], error: null },
    osVersion: null,
    ...change,
  };
}

export const health = (change: Partial<HostHealth> = {}): HostHealth => ({ hostId: 'h1', updates: null, certificates: [], ...change });

export const cert = (label: string, daysLeft: number | null, change: Partial<CertificateStatus> = {}): CertificateStatus => ({
  label,
  url: `https://${label}/`,
  checkedAtMs: 0,
  notAfterMs: null,
  daysLeft,
  subject: null,
  issuer: null,
  trusted: true,
  trustError: null,
  error: null,
  ...change,
});
