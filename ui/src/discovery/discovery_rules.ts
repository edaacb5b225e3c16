// The plain rules of the discovery dialog and the import page: how scan
// results merge, what the plan and a key's status read as, which results
// and rows start ticked.

import type { DiscoveredHost, DiscoveryPlan, HostImportRow } from './types';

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

// The engine checks at most this many addresses and ports a second.
const PROBES_PER_SECOND = 50;

export function planLine(plan: DiscoveryPlan): string {
  return `${plural(plan.addressCount, 'address', 'addresses')} × ${plural(plan.ports.length, 'port', 'ports')}: ${plural(plan.probeCount, 'check', 'checks')}, at most ${PROBES_PER_SECOND} a second.`;
}

const outside = (n: number) => `${n} ${n === 1 ? 'address is' : 'addresses are'} outside private ranges`;

// The note under a plan that reaches outside the private ranges.
export function publicNote(plan: DiscoveryPlan): string | null {
  if (plan.publicCount === 0) return null;
  return `${outside(plan.publicCount)} (${plan.publicExamples.join(', ')}). You are asked to confirm before the scan starts.`;
}

export function publicQuestion(plan: DiscoveryPlan): string {
  return `${outside(plan.publicCount)}, for example ${plan.publicExamples.slice(0, 3).join(', ')}. Scan only networks you manage: scanning other networks can set off intrusion alerts and may not be allowed.`;
}

export interface ScanView {
  probed: number;
  total: number;
  results: DiscoveredHost[];
  running: boolean;
  stopping: boolean;
  cancelled: boolean;
  error: string | null;
}

export function statusLine(scan: ScanView): string {
  const servers = scan.results.filter((h) => h.banner !== null).length;
  const found = ` · ${plural(servers, 'SSH server', 'SSH servers')} found`;
  if (scan.running) return scan.stopping ? 'Stopping…' : `Checked ${scan.probed} of ${scan.total}${found}`;
  if (scan.error !== null) return 'The scan did not finish.';
  return `${scan.cancelled ? `Stopped after ${scan.probed} of ${scan.total} checks` : `Checked ${scan.total}`}${found}`;
}

// The server's identification without the protocol prefix every SSH 2
// server sends.
export function serverText(host: DiscoveredHost): string {
  return host.banner?.startsWith('SSH-2.0-') ? host.banner.slice('SSH-2.0-'.length) : (host.banner ?? '');
}

export function statusCell(host: DiscoveredHost, savedNames: string[]): { text: string; title?: string } {
  if (host.savedHostIds.length > 0) return { text: 'Already saved', title: `Saved as ${savedNames.join(', ')}` };
  if (host.error) return { text: host.error };
  if (host.keyStatus === 'trusted') return { text: 'Key trusted' };
  if (host.keyStatus === 'changed') {
    return { text: 'Key changed', title: 'A different key is on record for this address. It will not be trusted here; check the server.' };
  }
  if (host.keyStatus === 'knownElsewhere' && host.knownAs.length > 0) {
    const more = host.knownAs.length > 1 ? ` and ${host.knownAs.length - 1} more` : '';
    return { text: `Key known as ${host.knownAs[0]}${more}`, title: host.knownAs.join(', ') };
  }
  return { text: 'New' };
}

// The name a result is saved under: the DNS short name or the address, with
// the port added where another chosen result has the same address.
export function proposedName(host: DiscoveredHost, pool: DiscoveredHost[], naming: 'dnsShortName' | 'address'): string {
  const short = naming === 'dnsShortName' && host.dnsName ? host.dnsName.split('.')[0] : '';
  const name = short || host.address;
  const shared = pool.filter((h) => h.address === host.address).length > 1;
  if (!shared || host.port === 22) return name;
  return `${name.includes(':') ? `[${name}]` : name}:${host.port}`;
}

export function proposedGroupName(targets: string): string {
  const first = targets.split(/[\s,;]+/).find((t) => t !== '');
  return first ? `Discovered ${first}` : 'Discovered';
}

export function addedText(hosts: number, groupName: string | null, keysTrusted: number): string {
  const into = groupName ? ` to ${groupName}` : '';
  const trusted = keysTrusted > 0 ? ` Trusted ${plural(keysTrusted, 'host key', 'host keys')}.` : '';
  return `Added ${plural(hosts, 'host', 'hosts')}${into}.${trusted}`;
}

// A result can become a host when an SSH server answered and no saved host
// stands for it yet.
export function canAdd(host: DiscoveredHost): boolean {
  return host.banner !== null && host.savedHostIds.length === 0;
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

// What the "Name" cell says under the name.
export function importRowDetails(row: HostImportRow, csv: boolean): string {
  const parts: string[] = [];
  if (row.jumpHost) parts.push(`Jump host ${row.jumpHost}`);
  if (row.credential) parts.push(`Credential ${row.credential}`);
  if (row.keyFile) parts.push(`Key ${row.keyFile}`);
  if (csv && row.tags.length) parts.push(`Tags ${row.tags.join(', ')}`);
  if (row.notes) parts.push('Has notes');
  return parts.join(' · ');
}

export function importRowTarget(row: HostImportRow): string {
  return `${row.username ? `${row.username}@` : ''}${row.address}${row.port === 22 ? '' : `:${row.port}`}`;
}

export function importRowProblems(row: HostImportRow): string[] {
  const problems = [...row.errors];
  if (row.duplicateOf) problems.push(`Already saved as ${row.duplicateOf}`);
  problems.push(...row.warnings);
  return problems.length ? problems : ['None'];
}

// The preview's status line. Groups count once whatever their letter case;
// rows that share a key file (in any case) share the one credential it makes.
export function importSelectionText(rows: HostImportRow[], chosen: Set<number>): string {
  const ticked = rows.filter((r) => chosen.has(r.index));
  const credentialByKey = new Map<string, string>();
  for (const r of rows) if (r.keyFile && r.newCredential) credentialByKey.set(r.keyFile.toLowerCase(), r.newCredential);
  const groups = new Set<string>();
  const credentials = new Set<string>();
  for (const r of ticked) {
    for (const g of r.newGroups) groups.add(g.toLowerCase());
    const key = r.keyFile?.toLowerCase();
    if (key !== undefined && credentialByKey.has(key)) credentials.add(`key:${key}`);
    else if (r.newCredential) credentials.add(`name:${r.newCredential.toLowerCase()}`);
  }
  const line = `${ticked.length} of ${plural(rows.length, 'host', 'hosts')} selected.`;
  const made: string[] = [];
  if (groups.size) made.push(plural(groups.size, 'group', 'groups'));
  if (credentials.size) made.push(plural(credentials.size, 'key-file credential', 'key-file credentials'));
  return made.length ? `${line} Creates ${made.join(' and ')}.` : line;
}

// "Select all" takes every row that can be imported, saved ones too.
export function selectableRows(rows: HostImportRow[]): Set<number> {
  return new Set(rows.filter((r) => r.errors.length === 0).map((r) => r.index));
}

export function initialImportSelection(rows: HostImportRow[]): Set<number> {
  return new Set(rows.filter((r) => r.selected).map((r) => r.index));
}
