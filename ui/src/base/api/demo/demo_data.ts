// The demo's made-up inventory: credentials, groups and hosts of a small
// pretend company, a few trusted host keys and an activity history. The
// addresses are documentation ranges and names under example.invalid; no
// key or password here opens anything.

const T0 = Date.UTC(2026, 9, 1, 9);

export interface DemoCredential {
  id: string;
  label: string;
  kind: 'password' | 'privateKey' | 'keyFile' | 'agent';
  keySummary: string | null;
  keyPath: string | null;
  hasPassphrase: boolean;
  hasCertificate: boolean;
  agentFingerprint: string | null;
  usageCount: number;
  createdAt: number;
  publicKey: string | null;
  keyType: string | null;
  keyBits: number | null;
  generated: boolean;
}

const credential = (c: Partial<DemoCredential> & Pick<DemoCredential, 'id' | 'label' | 'kind'>): DemoCredential => ({
  keySummary: null, keyPath: null, hasPassphrase: false, hasCertificate: false, agentFingerprint: null, usageCount: 0,
  createdAt: T0, publicKey: null, keyType: null, keyBits: null, generated: false, ...c,
});

export function demoCredentials(): DemoCredential[] {
  return [
    credential({
      id: 'c-ed25519', label: 'Deploy key (ed25519)', kind: 'privateKey', hasPassphrase: true, generated: true,
      keySummary: 'ED25519 SHA256:demoKeyNotRealAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', keyType: 'ed25519', keyBits: 256,
      publicKey: 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDemoDemoDemoDemoDemoDemoDemoDemoDemoDemo demo@qorvane',
    }),
    credential({ id: 'c-password', label: 'Ops password', kind: 'password' }),
    credential({ id: 'c-agent', label: 'SSH agent', kind: 'agent', agentFingerprint: null }),
    credential({
      id: 'c-rsa', label: 'Old RSA key', kind: 'keyFile', keyPath: '~/.ssh/id_rsa_legacy', keyType: 'rsa', keyBits: 2048,
      keySummary: 'RSA 2048 SHA256:demoOldRsaNotRealBBBBBBBBBBBBBBBBBBBBBBBBBBBB', createdAt: T0 - 900 * 86_400_000,
    }),
  ];
}

const inherit = (username: string | null, credentialId: string | null) => ({ username, credentialId, jumpHostId: null, profileId: null });

export function demoGroups() {
  const g = (id: string, parentId: string | null, name: string, sortOrder: number, color: string | null, username: string | null, credentialId: string | null, notes: string | null = null) => ({
    id, parentId, name, sortOrder, defaults: inherit(username, credentialId), color, notes,
  });
  return [
    g('g-prod', null, 'Production', 0, '#d9534f', 'deploy', 'c-ed25519', 'Change window: Sundays 06:00–08:00 UTC.'),
    g('g-web', 'g-prod', 'Web', 0, null, null, null),
    g('g-db', 'g-prod', 'Databases', 1, '#8e44ad', 'postgres', null),
    g('g-staging', null, 'Staging', 1, '#f0ad4e', 'ops', 'c-password'),
    g('g-lab', null, 'Lab', 2, '#5bc0de', 'pi', 'c-agent'),
    g('g-edge', null, 'Edge sites', 3, '#5cb85c', 'admin', 'c-rsa'),
  ];
}

export function demoHosts() {
  let order = 0;
  const h = (id: string, groupId: string | null, name: string, address: string, extra: Record<string, unknown> = {}) => ({
    id, groupId, name, address, port: 22, overrides: inherit(null, null), tags: [] as string[], color: null, icon: null,
    startDirectory: null, monitoring: false, serviceLinks: [] as Array<{ label: string; url: string }>, notes: null,
    monitorAccountId: null, passwordLoginOffAt: null, sortOrder: order++, createdAt: T0, updatedAt: T0, ...extra,
  });
  return [
    h('h-web1', 'g-web', 'web-1', '192.0.2.11', { tags: ['nginx'], monitoring: true, serviceLinks: [{ label: 'Status page', url: 'https://status.example.invalid' }], notes: '## web-1\nServes the public site. Restart nginx with `sudo systemctl reload nginx`.' }),
    h('h-web2', 'g-web', 'web-2', '192.0.2.12', { tags: ['nginx'], monitoring: true }),
    h('h-db1', 'g-db', 'db-primary', '192.0.2.21', { tags: ['postgres'], color: '#8e44ad', monitoring: true, notes: 'Primary. Never restart during business hours.' }),
    h('h-db2', 'g-db', 'db-replica', '192.0.2.22', { tags: ['replica'] }),
    h('h-st1', 'g-staging', 'staging-app', '198.51.100.5', { tags: ['app'], port: 2222 }),
    h('h-st2', 'g-staging', 'staging-2fa', '198.51.100.6', { tags: ['2fa'], notes: 'Asks for a verification code; any code but 000000 works here.' }),
    h('h-lab1', 'g-lab', 'lab-pi-kitchen', '203.0.113.40', { tags: ['raspberry'] }),
    h('h-lab2', 'g-lab', 'lab-nas', '203.0.113.41', { tags: ['storage'], overrides: inherit('admin', null) }),
    h('h-lab3', 'g-lab', 'lab-offline-printer', '203.0.113.42', { tags: ['printer'], notes: 'Switched off; connecting times out.' }),
    h('h-edge1', 'g-edge', 'edge-berlin', '198.51.100.80', { tags: ['edge'], color: '#5cb85c' }),
    h('h-edge2', 'g-edge', 'edge-lisbon', '198.51.100.81', { tags: ['edge'] }),
    h('h-bastion', null, 'bastion', '192.0.2.1', { tags: ['jump'], overrides: inherit('ops', null) }),
  ];
}

export function demoAccounts() {
  return [
    { id: 'a-web1-admin', owner: { kind: 'host', id: 'h-web1' }, label: 'Admin', username: 'root', credentialId: 'c-password', role: 'admin', sortOrder: 0 },
    { id: 'a-prod-support', owner: { kind: 'group', id: 'g-prod' }, label: 'Support', username: 'support', credentialId: null, role: 'user', sortOrder: 0 },
  ];
}

// The fingerprint a demo host presents: made from its address, so it is
// the same on every run.
export function demoFingerprint(address: string): string {
  let h = 2166136261;
  for (const ch of address) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  const bytes = Array.from({ length: 32 }, (_, i) => (Math.imul(h + i * 2654435761, 2246822519) >>> 24) & 0xff);
  return `SHA256:${btoa(String.fromCharCode(...bytes)).replace(/=+$/, '')}`;
}

export function demoKnownHosts() {
  const k = (id: string, hostPattern: string, fingerprint: string) => ({ id, hostPattern, keyType: 'ssh-ed25519', fingerprint, source: 'import', addedAt: T0 });
  return [
    k('k-web1', '192.0.2.11', demoFingerprint('192.0.2.11')),
    k('k-web2', '192.0.2.12', demoFingerprint('192.0.2.12')),
    k('k-db1', '192.0.2.21', demoFingerprint('192.0.2.21')),
    k('k-st1', '[198.51.100.5]:2222', demoFingerprint('198.51.100.5')),
    // The Berlin edge box was reinstalled: its stored key no longer matches.
    k('k-edge1', '198.51.100.80', demoFingerprint('old key of 198.51.100.80')),
  ];
}

const ACTIVITY_SEED: Array<[string, string | null, string | null, string]> = [
  ['hostCreated', 'h-bastion', null, 'Added host bastion'],
  ['import', null, null, 'Imported 9 hosts from an OpenSSH config'],
  ['sessionOpened', 'h-web1', 'deploy', 'Connected to web-1 as deploy'],
  ['sessionClosed', 'h-web1', 'deploy', 'Disconnected from web-1 after 14 minutes'],
  ['keyGenerated', null, null, 'Generated the key "Deploy key (ed25519)"'],
  ['keyDeployed', 'h-web2', 'deploy', 'Installed "Deploy key (ed25519)" on web-2'],
  ['multiHostSend', null, null, 'Sent text to 3 sessions'],
  ['fleetRunStarted', null, null, 'Started "uptime" on 4 hosts'],
  ['fleetRunFinished', null, null, 'Finished "uptime": 4 succeeded'],
  ['updatesChecked', 'h-db2', 'postgres', 'Checked db-replica: 3 updates, 1 security update'],
  ['backupCreated', null, null, 'Automatic backup written'],
  ['accountChanged', 'h-web1', 'root', 'Added the account Admin on web-1'],
  ['sessionOpened', 'h-st1', 'ops', 'Connected to staging-app as ops'],
  ['sessionClosed', 'h-st1', 'ops', 'Disconnected from staging-app after 3 minutes'],
  ['discoveryScan', null, null, 'Scanned 203.0.113.0/28: 4 hosts answered'],
  ['workspaceSaved', null, null, 'Saved the workspace "Morning checks"'],
  ['hostDeleted', 'h-gone', null, 'Deleted host old-mail'],
];

export function demoActivity(now: number) {
  const names = new Map(demoHosts().map((h) => [h.id, h.name]));
  return ACTIVITY_SEED.map(([kind, hostId, account, summary], i) => ({
    id: i + 1,
    at: now - (ACTIVITY_SEED.length - i) * 5 * 3_600_000,
    kind,
    hostId,
    hostName: hostId ? (names.get(hostId) ?? 'old-mail') : null,
    account,
    summary,
    detail: null,
  }));
}
