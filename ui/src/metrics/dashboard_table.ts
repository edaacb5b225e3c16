// The table view of a dashboard: one row per host, its sort keys, and the
// summary beside the title.

import { fullestDisk, levelRank, memPercent, overallLevel, soonestCertificate } from './levels';
import type { AlertLevel, HostHealth, MetricsSample, Thresholds } from './types';

export interface HostRow {
  hostId: string;
  name: string;
  sample: MetricsSample | null;
  health: HostHealth | undefined;
  thresholds: Thresholds;
}

export type Column = 'status' | 'host' | 'latency' | 'uptime' | 'cpu' | 'memory' | 'disk' | 'load' | 'network' | 'failed' | 'updates' | 'cert';

export const COLUMNS: Array<{ id: Column; label: string }> = [
  { id: 'status', label: 'Status' },
  { id: 'host', label: 'Host' },
  { id: 'latency', label: 'Latency' },
  { id: 'uptime', label: 'Uptime' },
  { id: 'cpu', label: 'CPU' },
  { id: 'memory', label: 'Memory' },
  { id: 'disk', label: 'Disk' },
  { id: 'load', label: 'Load' },
  { id: 'network', label: 'Network' },
  { id: 'failed', label: 'Failed svc' },
  { id: 'updates', label: 'Updates' },
  { id: 'cert', label: 'Cert days' },
];

export function rowLevel(row: HostRow): AlertLevel {
  return overallLevel(row.sample, row.health, row.thresholds).level;
}

const orMissing = (v: number | null | undefined) => (v === null || v === undefined ? -1 : v);

export function sortKey(row: HostRow, column: Column): number | string {
  const s = row.sample;
  const up = s?.status === 'up';
  switch (column) {
    case 'status':
      return (s?.status === 'down' ? 10 : up ? 0 : 5) + 2 * levelRank(rowLevel(row));
    case 'host':
      return row.name.toLowerCase();
    case 'latency':
      return up ? orMissing(s?.latencyMs) : -1;
    case 'uptime':
      return orMissing(s?.uptimeSecs);
    case 'cpu':
      return orMissing(s?.cpuPercent);
    case 'memory':
      return orMissing(s ? memPercent(s) : null);
    case 'disk':
      return orMissing(s ? fullestDisk(s.disks)?.percent : null);
    case 'load':
      return orMissing(s?.load?.[0]);
    case 'network':
      return s && s.netRxBps !== null && s.netTxBps !== null ? s.netRxBps + s.netTxBps : -1;
    case 'failed':
      return s?.failedServices && s.failedServices.manager !== null && s.failedServices.error === null ? s.failedServices.count : -1;
    case 'updates': {
      const u = row.health?.updates;
      return u ? (u.security ?? 0) * 1000 + u.total + (u.rebootRequired ? 0.5 : 0) : -1;
    }
    case 'cert': {
      const c = soonestCertificate(row.health?.certificates ?? []);
      return c ? 100000 - (c.daysLeft as number) : -1;
    }
  }
}

export interface Sort {
  column: Column;
  descending: boolean;
}

export const DEFAULT_SORT: Sort = { column: 'status', descending: true };

// Clicking the sorted column turns it round; another column starts
// descending, except the host name.
export function nextSort(sort: Sort, column: Column): Sort {
  if (sort.column === column) return { column, descending: !sort.descending };
  return { column, descending: column !== 'host' };
}

export function sortRows(rows: HostRow[], sort: Sort): HostRow[] {
  const byName = (a: HostRow, b: HostRow) => a.name.localeCompare(b.name);
  return [...rows].sort((a, b) => {
    const ka = sortKey(a, sort.column);
    const kb = sortKey(b, sort.column);
    const c = typeof ka === 'string' ? ka.localeCompare(kb as string) : ka - (kb as number);
    return (sort.descending ? -c : c) || byName(a, b);
  });
}

// "<n> hosts, <k> down, <k> critical, <k> warning, all OK, <k> waiting".
export function dashboardSummary(rows: HostRow[]): string {
  if (rows.length === 0) return '';
  let down = 0;
  let critical = 0;
  let warning = 0;
  let up = 0;
  let waiting = 0;
  for (const row of rows) {
    const status = row.sample?.status;
    if (status === 'down') down += 1;
    else if (status === 'up') {
      up += 1;
      const level = rowLevel(row);
      if (level === 'critical') critical += 1;
      if (level === 'warning') warning += 1;
    } else waiting += 1;
  }
  const parts = [`${rows.length} ${rows.length === 1 ? 'host' : 'hosts'}`];
  if (down > 0) parts.push(`${down} down`);
  if (critical > 0) parts.push(`${critical} critical`);
  if (warning > 0) parts.push(`${warning} warning`);
  if (down + critical + warning === 0 && up > 0) parts.push('all OK');
  if (waiting > 0) parts.push(`${waiting} waiting`);
  return parts.join(', ');
}
