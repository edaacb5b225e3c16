// The plain rules of the discovery dialog and the import page: how scan
// results merge, what the plan and a key's status read as, which results
// and rows start ticked.

import type { DiscoveredHost, DiscoveryPlan, HostImportRow, KeyStatus } from './types';

export function resultKey(host: { address: string; port: number }): string {
  return `${host.address}|${host.port}`;
}

// Progress brings only the results since its previous event; one result
// per address and port, a later one replacing an earlier.
export function mergeFound(results: DiscoveredHost[], found: DiscoveredHost[]): DiscoveredHost[] {
  if (found.length === 0) return results;
  const byKey = new Map(results.map((r) => [resultKey(r), r]));
  for (const host of found) byKey.set(resultKey(host), host);
  return [...byKey.values()];
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function planSummary(plan: DiscoveryPlan): string {
  return `${plural(plan.addressCount, 'address', 'addresses')} × ${plural(plan.ports.length, 'port', 'ports')} = ${plural(plan.probeCount, 'probe', 'probes')}`;
}

// The warning over a plan that reaches outside the private ranges.
export function publicNote(plan: DiscoveryPlan): string | null {
  if (plan.publicCount === 0) return null;
  const more = plan.publicCount > plan.publicExamples.length ? ', …' : '';
  return `${plural(plan.publicCount, 'public address', 'public addresses')} (${plan.publicExamples.join(', ')}${more}). Scan only networks you are allowed to scan.`;
}

const KEY_STATUS_TEXT: Record<KeyStatus, string> = {
  none: 'No host key',
  new: 'New key',
  trusted: 'Trusted',
  changed: 'Key differs from the one on record',
  knownElsewhere: 'Key known under another name',
};

export function keyStatusText(host: DiscoveredHost): string {
  const text = KEY_STATUS_TEXT[host.keyStatus];
  return host.keyStatus === 'knownElsewhere' && host.knownAs.length ? `${text} (${host.knownAs.join(', ')})` : text;
}

// A result can become a host when an SSH server answered and no saved host
// stands for it yet.
export function canAdd(host: DiscoveredHost): boolean {
  return host.banner !== null && host.savedHostIds.length === 0;
}

// Trusting a key is offered where the engine would store it.
export function canTrust(host: DiscoveredHost): boolean {
  return host.keyStatus === 'new' || host.keyStatus === 'knownElsewhere';
}

export function sortResults(results: DiscoveredHost[]): DiscoveredHost[] {
  const v4 = (a: string) => (a.includes(':') ? null : a.split('.').reduce((n, part) => n * 256 + Number(part), 0));
  return [...results].sort((a, b) => {
    const x = v4(a.address);
    const y = v4(b.address);
    if (x !== null && y !== null && x !== y) return x - y;
    if ((x === null) !== (y === null)) return x === null ? 1 : -1;
    if (x === null && a.address !== b.address) return a.address < b.address ? -1 : 1;
    return a.port - b.port;
  });
}

export type RowState = 'error' | 'duplicate' | 'warning' | 'ok';

export function importRowState(row: HostImportRow): RowState {
  if (row.errors.length) return 'error';
  if (row.duplicateOf) return 'duplicate';
  if (row.warnings.length) return 'warning';
  return 'ok';
}

// What importing a row would do besides making the host.
export function importRowNotes(row: HostImportRow): string[] {
  const notes = [...row.errors, ...row.warnings];
  if (row.duplicateOf) notes.push(`Same address, port and username as the saved host ${row.duplicateOf}`);
  for (const path of row.newGroups) notes.push(`Creates group ${path}`);
  if (row.newCredential) notes.push(`Creates credential ${row.newCredential}`);
  if (row.jumpHost) notes.push(`Jump host: ${row.jumpHost}`);
  if (row.credential) notes.push(`Credential: ${row.credential}`);
  return notes;
}

export function initialImportSelection(rows: HostImportRow[]): Set<number> {
  return new Set(rows.filter((r) => r.selected).map((r) => r.index));
}
