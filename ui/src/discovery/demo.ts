// Host import and discovery: a made-up PuTTY or CSV file of three hosts,
// and a scan that finds four pretend hosts in a documentation range.

import { demoFingerprint } from '../base/api/demo/demo_data';
import { type DemoEngine, demoId, type Rec, reply, sleep, unit } from '../base/api/demo/demo_engine';

export function addDiscoveryDemo(e: DemoEngine): void {
  const report = (hostsCreated: number, skipped: string[] = []) => reply('importReport', { groupsCreated: 0, hostsCreated, credentialsCreated: 0, knownHostsAdded: 0, skipped });
  e.handle('importOpenSshConfig', () => report(0, ['every host of the demo configuration is saved already']));
  const importRows = [
    ['backup-nas', '203.0.113.60', 'backup', ['storage']],
    ['build-runner', '203.0.113.61', 'ci', ['ci']],
    ['web-1', '192.0.2.11', 'deploy', []],
  ] as const;
  const previewRows = () =>
    importRows.map(([name, address, username, tags], index) => {
      const duplicate = e.hosts.find((h) => h.address === address);
      return {
        index, line: index + 2, name, address, port: 22, username, groupPath: ['Imported'], tags: [...tags], notes: null, jumpHost: null, credential: null, keyFile: null,
        errors: [], warnings: duplicate ? [`a host with the address ${address} is saved already`] : [], duplicateOf: duplicate ? duplicate.id : null,
        newGroups: e.groups.some((g) => g.name === 'Imported') ? [] : ['Imported'], newCredential: null, selected: !duplicate,
      };
    });
  e.handle('previewHostImport', (r) => {
    const source = r.source as Rec;
    return reply('hostImportPreview', {
      source, sourceLabel: source.kind === 'csv' ? String(source.path) : 'PuTTY sessions (demo)', digest: 'demo-digest', rows: previewRows(), unknownColumns: [], notes: [],
    });
  });
  e.handle('importHosts', (r) => {
    const input = r.input as Rec;
    const wanted = new Set((input.rows as number[]) ?? []);
    let group = e.groups.find((g) => g.name === 'Imported');
    if (!group && wanted.size > 0) {
      group = { id: demoId('g'), parentId: null, name: 'Imported', sortOrder: e.groups.length, defaults: { username: null, credentialId: null, jumpHostId: null, profileId: null }, color: null, notes: null };
      e.groups.push(group);
    }
    let created = 0;
    for (const row of previewRows().filter((x) => wanted.has(x.index))) {
      const now = Date.now();
      const host: Rec = {
        id: demoId('h'), groupId: group!.id, name: row.name, address: row.address, port: row.port, overrides: { username: row.username, credentialId: null, jumpHostId: null, profileId: null },
        tags: row.tags, color: null, icon: null, startDirectory: null, monitoring: false, serviceLinks: [], notes: null, monitorAccountId: null, passwordLoginOffAt: null,
        sortOrder: e.hosts.length, createdAt: now, updatedAt: now,
      };
      e.hosts.push(host);
      created += 1;
    }
    e.record((input.source as Rec).kind === 'csv' ? 'csvImport' : 'puttyImport', null, null, `Imported ${created} hosts`);
    e.emit('treeChanged');
    return reply('importReport', { groupsCreated: created > 0 ? 1 : 0, hostsCreated: created, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] });
  });
  e.handle('saveHostImportTemplate', () => unit);

  const FOUND = [
    ['203.0.113.40', 'lab-pi-kitchen.lab.example.invalid'],
    ['203.0.113.41', 'lab-nas.lab.example.invalid'],
    ['203.0.113.50', 'camera-gw.lab.example.invalid'],
    ['203.0.113.51', null],
  ] as const;
  const plan = (ports: number[]) => ({ addressCount: 16, ports, probeCount: 16 * ports.length, publicCount: 0, publicExamples: [] });
  const portsOf = (text: unknown) => String(text ?? '22').split(/[\s,]+/).filter(Boolean).map(Number).filter((n) => n > 0 && n < 65536);
  const found = () =>
    FOUND.map(([address, dnsName]) => {
      const saved = e.hosts.filter((h) => h.address === address);
      const fingerprint = demoFingerprint(address);
      const trusted = e.knownHosts.some((k) => k.hostPattern === address && k.fingerprint === fingerprint);
      return {
        address, port: 22, dnsName, banner: 'SSH-2.0-OpenSSH_9.2p1 Debian-2 (demo)', keyType: 'ssh-ed25519', fingerprint, error: null,
        keyStatus: trusted ? 'trusted' : 'new', knownAs: saved.map((h) => String(h.name)), savedHostIds: saved.map((h) => String(h.id)),
      };
    });
  const cancelled = new Set<string>();
  e.handle('checkDiscoveryTargets', (r) => reply('discoveryPlan', plan(Array.isArray(r.ports) ? (r.ports as number[]) : portsOf(r.ports))));
  e.handle('discoverHosts', async (r) => {
    const request = r.request as Rec;
    const scanId = String(request.scanId ?? demoId('scan'));
    const started = Date.now();
    const results = found();
    let probed = 0;
    for (let step = 1; step <= 4; step++) {
      await sleep(250);
      if (cancelled.has(scanId)) break;
      probed = step * 4;
      e.emit('discoveryProgress', { scanId, probed, total: 16, found: results.slice(0, step) });
    }
    const stopped = cancelled.delete(scanId);
    e.record('discoveryScan', null, null, `Scanned ${String(request.targets)}: ${stopped ? 'cancelled' : `${results.length} hosts answered`}`);
    return reply('discovery', { scanId, plan: plan(portsOf(request.ports)), results: stopped ? results.slice(0, probed / 4) : results, probed, cancelled: stopped, durationMs: Date.now() - started });
  });
  e.handle('cancelDiscovery', (r) => (cancelled.add(String(r.scanId)), unit));
  e.handle('addDiscoveredHosts', (r) => {
    const input = r.input as Rec;
    const group = input.group as Rec;
    let groupId: string | null = group.kind === 'existing' ? String(group.groupId) : null;
    if (group.kind === 'new') {
      groupId = demoId('g');
      e.groups.push({ id: groupId, parentId: group.parentId ?? null, name: group.name, sortOrder: e.groups.length, defaults: { username: null, credentialId: null, jumpHostId: null, profileId: null }, color: null, notes: null });
    }
    const hosts: Array<{ id: string; name: string }> = [];
    let keysTrusted = 0;
    for (const pick of input.hosts as Rec[]) {
      const seen = FOUND.find(([address]) => address === pick.address);
      const name = input.naming === 'dnsShortName' && seen?.[1] ? seen[1].split('.')[0]! : String(pick.address);
      const now = Date.now();
      const host: Rec = {
        id: demoId('h'), groupId, name, address: pick.address, port: pick.port ?? 22, overrides: { username: input.username ?? null, credentialId: input.credentialId ?? null, jumpHostId: null, profileId: null },
        tags: [], color: null, icon: null, startDirectory: null, monitoring: false, serviceLinks: [], notes: null, monitorAccountId: null, passwordLoginOffAt: null, sortOrder: e.hosts.length, createdAt: now, updatedAt: now,
      };
      e.hosts.push(host);
      hosts.push({ id: String(host.id), name });
      if (pick.trustKey) {
        e.knownHosts.push({ id: demoId('k'), hostPattern: String(pick.address), keyType: 'ssh-ed25519', fingerprint: demoFingerprint(String(pick.address)), source: 'app', addedAt: now });
        keysTrusted += 1;
      }
    }
    e.record('discoveryHostsAdded', null, null, `Added ${hosts.length} discovered hosts`);
    e.emit('treeChanged');
    if (keysTrusted) e.emit('knownHostsChanged');
    return reply('discoveryAdded', { groupId, hosts, keysTrusted, skipped: [] });
  });
}
