// What the health cards, chips and the status bar say about failed
// services, updates and certificates.

import { formatCertExpiry, formatLatency, formatShortDays, soonestCertificate } from './levels';
import type { FailedServices, HostHealth, MetricsSample } from './types';

export const servicesUsable = (f: FailedServices | null | undefined): f is FailedServices =>
  !!f && f.manager !== null && f.error === null;

export function failedServicesValue(f: FailedServices | null | undefined): string {
  if (!f) return '–';
  if (f.error !== null) return f.manager === null ? 'not available' : 'could not check';
  if (f.manager === null) return 'not available';
  return f.count === 0 ? 'none' : `${f.count} failed`;
}

// The line under the card's value when nothing failed or nothing is known.
export function failedServicesNote(f: FailedServices | null | undefined): string | null {
  if (!f) return 'Checked by the metrics probe once it runs on this host.';
  if (f.error !== null) return f.manager === null ? `Not available: ${f.error}.` : `Could not check: ${f.error}.`;
  if (f.manager === null) {
    return 'Not available: the host does not run systemd as PID 1 (for example, a container) or OpenRC, or it is FreeBSD.';
  }
  if (f.count > 0) return null;
  if (f.manager === 'systemd') return 'No failed systemd units.';
  if (f.manager === 'openrc') return 'No crashed OpenRC services.';
  return 'No automatic services stopped with an error.';
}

export function moreUnits(f: FailedServices): number {
  return Math.max(0, f.count - f.units.length);
}

export function updatesValue(health: HostHealth | undefined): string {
  const u = health?.updates;
  if (!u || u.error !== null) return '—';
  if (u.total === 0) return 'up to date';
  return u.security !== null && u.security > 0 ? `${u.total} (${u.security} security)` : `${u.total}`;
}

// The chips of a tile's health row.
export interface Chip {
  text: string;
  title: string;
}

export function healthChips(sample: MetricsSample | null, health: HostHealth | undefined): Chip[] {
  const chips: Chip[] = [];
  const f = sample?.failedServices;
  if (servicesUsable(f)) {
    const more = moreUnits(f);
    chips.push(
      f.count === 0
        ? { text: 'Services OK', title: 'No failed services' }
        : { text: `${f.count} failed`, title: `Failed: ${f.units.join(', ')}${more > 0 ? ` and ${more} more` : ''}` },
    );
  } else chips.push({ text: 'Services n/a', title: failedServicesNote(f) ?? '' });
  const u = health?.updates;
  if (!u) chips.push({ text: 'Updates —', title: 'Not checked yet: host updates fill this in' });
  else if (u.total === 0) chips.push({ text: 'Up to date', title: 'No pending updates' });
  else {
    const sec = u.security !== null && u.security > 0 ? ` · ${u.security} sec` : '';
    chips.push({ text: `${u.total} ${u.total === 1 ? 'update' : 'updates'}${sec}`, title: `${u.total} pending` });
  }
  if (u?.rebootRequired) chips.push({ text: 'Reboot', title: 'reboot required' });
  const certs = health?.certificates ?? [];
  const soonest = soonestCertificate(certs);
  if (soonest !== null) {
    const untrusted = soonest.trusted ? '' : ' (not trusted by this computer)';
    chips.push({
      text: `TLS ${formatShortDays(soonest.daysLeft as number)}`,
      title: `Certificate for ${soonest.label} ${formatCertExpiry(soonest.daysLeft as number)}${untrusted}`,
    });
  } else if (certs.length > 0) {
    chips.push({ text: 'TLS ?', title: certs.map((c) => `${c.label}: ${c.error ?? 'not checked'}`).join('\n') });
  }
  return chips;
}

// The updates mark of a host row: what the last update check found, or
// nothing when there is nothing to report. It warns about a failed check,
// a reboot or security updates.
export function updatesMark(health: HostHealth | undefined): { text: string; warning: boolean } | null {
  const u = health?.updates;
  if (!u) return null;
  if (u.error !== null) return { text: `Update check failed: ${u.error}`, warning: true };
  const security = u.security !== null && u.security > 0 ? u.security : 0;
  const parts: string[] = [];
  if (u.total > 0) parts.push(`${u.total} ${u.total === 1 ? 'update' : 'updates'}${security > 0 ? ` (${security} security)` : ''}`);
  if (u.rebootRequired) parts.push('needs a reboot');
  if (parts.length === 0) return null;
  return { text: parts.join(', '), warning: u.rebootRequired || security > 0 };
}

// The monitoring dot of a host row: the host's status, then the update
// summary when there is one.
export function monitoringDot(sample: MetricsSample | null, health: HostHealth | undefined): { status: 'up' | 'down' | 'waiting'; text: string } {
  const status = sample?.status === 'up' || sample?.status === 'down' ? sample.status : 'waiting';
  const head =
    status === 'up'
      ? `Up${sample?.latencyMs != null ? `, ${formatLatency(sample.latencyMs)}` : ''}`
      : status === 'down'
        ? 'Down, not responding'
        : 'Monitoring, waiting for the first sample';
  const updates = updatesMark(health);
  return { status, text: updates ? `${head}. ${updates.text}` : head };
}
