// The status bar's metrics for the host of the active terminal tab: one item
// per chosen metric, each with its short text, its long (spoken) text and
// its level.

import { servicesUsable } from './health_texts';
import {
  formatCertExpiry,
  formatLatency,
  formatLoad,
  formatPercent,
  formatRate,
  formatShortDays,
  formatUptime,
  fullestDisk,
  levelAbove,
  levelBelow,
  memPercent,
  soonestCertificate,
  swapPercent,
} from './levels';
import type { AlertLevel, HostHealth, MetricsSample, Thresholds } from './types';

export interface FooterItem {
  id: string;
  text: string;
  long: string;
  level: AlertLevel;
}

const HEALTH_IDS = new Set(['updates', 'reboot', 'certificates']);

function item(id: string, s: MetricsSample, health: HostHealth | undefined, t: Thresholds): FooterItem | null {
  switch (id) {
    case 'status': {
      const text = s.status === 'up' ? 'Up' : s.status === 'down' ? 'Down' : 'Unknown';
      return { id, text, long: text, level: s.status === 'down' ? 'critical' : 'ok' };
    }
    case 'latency':
      return { id, text: formatLatency(s.latencyMs), long: `latency ${formatLatency(s.latencyMs)}`, level: levelAbove(s.latencyMs, t.latencyWarnMs, t.latencyCritMs) };
    case 'uptime':
      return { id, text: `up ${formatUptime(s.uptimeSecs)}`, long: `up ${formatUptime(s.uptimeSecs)}`, level: 'ok' };
    case 'cpu':
      return { id, text: `CPU ${formatPercent(s.cpuPercent)}`, long: `CPU ${formatPercent(s.cpuPercent)}`, level: levelAbove(s.cpuPercent, t.cpuWarn, t.cpuCrit) };
    case 'load': {
      const load = s.load ?? [];
      const first = load[0] !== undefined ? load[0].toFixed(2) : '–';
      return { id, text: `load ${first}`, long: `load average ${load.map((v) => v.toFixed(2)).join(', ') || formatLoad(null)}`, level: 'ok' };
    }
    case 'memory': {
      const m = memPercent(s);
      return { id, text: `Mem ${formatPercent(m)}`, long: `memory ${formatPercent(m)}`, level: levelAbove(m, t.memWarn, t.memCrit) };
    }
    case 'swap': {
      const p = swapPercent(s);
      return { id, text: `Swap ${formatPercent(p)}`, long: `swap ${formatPercent(p)}`, level: 'ok' };
    }
    case 'disk': {
      const d = fullestDisk(s.disks);
      return {
        id,
        text: `Disk ${formatPercent(d?.percent)}`,
        long: d ? `disk ${d.disk.mount} ${formatPercent(d.percent)}` : `disk ${formatPercent(null)}`,
        level: levelAbove(d?.percent, t.diskWarn, t.diskCrit),
      };
    }
    case 'network':
      return {
        id,
        text: `↓${formatRate(s.netRxBps)} ↑${formatRate(s.netTxBps)}`,
        long: `receiving ${formatRate(s.netRxBps)}, sending ${formatRate(s.netTxBps)}`,
        level: 'ok',
      };
    case 'failedServices': {
      const f = s.failedServices;
      if (!servicesUsable(f)) return null;
      if (f.count === 0) return { id, text: 'Svc OK', long: 'no failed services', level: 'ok' };
      return {
        id,
        text: `${f.count} failed`,
        long: `${f.count} failed service${f.count === 1 ? '' : 's'}: ${f.units.join(', ')}`,
        level: levelAbove(f.count, t.failedServicesWarn, t.failedServicesCrit),
      };
    }
    case 'updates': {
      const u = health?.updates;
      if (!u) return { id, text: 'Upd —', long: 'updates not checked yet', level: 'ok' };
      if (u.total === 0) return { id, text: 'Up to date', long: 'no pending updates', level: 'ok' };
      const sec = u.security !== null && u.security > 0;
      return {
        id,
        text: `${u.total} upd${sec ? ` (${u.security} sec)` : ''}`,
        long: `${u.total} pending updates${sec ? `, ${u.security} security` : ''}`,
        level: u.security !== null ? levelAbove(u.security, t.securityUpdatesWarn, null) : 'ok',
      };
    }
    case 'reboot':
      if (!health?.updates?.rebootRequired) return null;
      return { id, text: 'Reboot', long: 'reboot required', level: 'warning' };
    case 'certificates': {
      const c = soonestCertificate(health?.certificates ?? []);
      if (!c) return null;
      const days = c.daysLeft as number;
      return { id, text: `TLS ${formatShortDays(days)}`, long: `certificate for ${c.label} ${formatCertExpiry(days)}`, level: levelBelow(days, t.certWarnDays, t.certCritDays) };
    }
    default:
      return null;
  }
}

// While the host is not up only its status and the health items other
// than failed services are shown.
export function footerItems(ids: string[], s: MetricsSample, health: HostHealth | undefined, t: Thresholds): FooterItem[] {
  const shown = s.status === 'up' ? ids : ids.filter((id) => id === 'status' || HEALTH_IDS.has(id));
  return shown.map((id) => item(id, s, health, t)).filter((i): i is FooterItem => i !== null);
}

export function footerLabel(host: string, s: MetricsSample | null, items: FooterItem[]): string {
  const body = s === null ? 'waiting for the first sample' : items.length === 0 ? 'no data' : items.map((i) => i.long).join(', ');
  const error = s?.probeError ? `. ${s.probeError}` : '';
  return `${host} metrics: ${body}${error}. Show details`;
}

// The metrics the status bar can show, in the picker's order.
export const FOOTER_METRICS: ReadonlyArray<{ id: string; label: string; hint: string }> = [
  { id: 'status', label: 'Status', hint: 'Up or down' },
  { id: 'latency', label: 'Latency', hint: 'Round trip to the host' },
  { id: 'uptime', label: 'Uptime', hint: 'Time since the host booted' },
  { id: 'cpu', label: 'CPU', hint: 'Processor use' },
  { id: 'load', label: 'Load', hint: '1-minute load average' },
  { id: 'memory', label: 'Memory', hint: 'Memory in use' },
  { id: 'swap', label: 'Swap', hint: 'Swap in use' },
  { id: 'disk', label: 'Disk', hint: 'The fullest disk' },
  { id: 'network', label: 'Network', hint: 'Receive and send rates' },
  { id: 'failedServices', label: 'Failed services', hint: 'Failed systemd units or crashed OpenRC services' },
  { id: 'updates', label: 'Updates', hint: 'Pending updates, from the host update check' },
  { id: 'reboot', label: 'Reboot required', hint: 'Shown only when the host needs a reboot' },
  { id: 'certificates', label: 'Certificates', hint: 'Days until the soonest https certificate expires' },
];

// The picker's rows: the chosen metrics in their order, then the others.
export function footerPickerRows(chosen: string[]): Array<{ id: string; label: string; hint: string; chosen: boolean }> {
  const known = chosen.flatMap((id) => FOOTER_METRICS.filter((m) => m.id === id));
  const rest = FOOTER_METRICS.filter((m) => !chosen.includes(m.id));
  return [...known.map((m) => ({ ...m, chosen: true })), ...rest.map((m) => ({ ...m, chosen: false }))];
}

// Ticking appends a metric at the end, unticking removes it.
export function toggleFooterMetric(chosen: string[], id: string, on: boolean): string[] {
  const without = chosen.filter((x) => x !== id);
  return on ? [...without, id] : without;
}

// Swaps a chosen metric with its neighbour; at an end, the list stays.
export function moveFooterMetric(chosen: string[], id: string, by: -1 | 1): string[] {
  const at = chosen.indexOf(id);
  const to = at + by;
  if (at < 0 || to < 0 || to >= chosen.length) return chosen;
  const next = [...chosen];
  [next[at], next[to]] = [next[to]!, next[at]!];
  return next;
}
