// The demo's stand-in for the editors: groups, hosts and their logins,
// credentials, the agent's keys and a test connection.

import { type DemoEngine, demoId, fail, type Rec, reply, unit } from '../base/api/demo/demo_engine';

export function addEditorsDemo(e: DemoEngine): void {
  const changed = () => e.emit('treeChanged');
  e.handle('createGroup', (r) => {
    const input = r.input as Rec;
    if (!String(input.name ?? '').trim()) fail('invalidInput', 'a group needs a name');
    const group = { id: demoId('g'), parentId: input.parentId ?? null, name: input.name, sortOrder: e.groups.length, defaults: input.defaults ?? {}, color: input.color ?? null, notes: input.notes ?? null };
    e.groups.push(group);
    changed();
    return reply('group', group);
  });
  e.handle('updateGroup', (r) => {
    const g = e.group(r.id);
    Object.assign(g, r.input as Rec);
    changed();
    return reply('group', g);
  });
  e.handle('createHost', (r) => {
    const input = r.input as Rec;
    if (!String(input.name ?? '').trim() || !String(input.address ?? '').trim()) fail('invalidInput', 'a host needs a name and an address');
    const now = Date.now();
    const host: Rec = {
      id: demoId('h'), groupId: null, port: 22, overrides: {}, tags: [], color: null, icon: null, startDirectory: null, monitoring: false,
      serviceLinks: [], notes: null, monitorAccountId: null, passwordLoginOffAt: null, ...input, sortOrder: e.hosts.length, createdAt: now, updatedAt: now,
    };
    e.hosts.push(host);
    e.record('hostCreated', String(host.id), null, `Added host ${String(host.name)}`);
    changed();
    return reply('host', host);
  });
  e.handle('updateHost', (r) => {
    const h = e.host(r.id);
    Object.assign(h, r.input as Rec, { updatedAt: Date.now() });
    changed();
    return reply('host', h);
  });
  e.handle('getEffectiveHost', (r) => {
    const host = e.host(r.id);
    return reply('effectiveHost', {
      host,
      username: e.inherited(host, 'username'), credentialId: e.inherited(host, 'credentialId'), jumpHostId: e.inherited(host, 'jumpHostId'), profileId: e.inherited(host, 'profileId'),
      usernameFrom: null, credentialFrom: null, jumpHostFrom: null, profileFrom: null,
    });
  });
  e.handle('createAccount', (r) => {
    const account: Rec = { id: demoId('a'), sortOrder: e.accounts.length, role: 'user', credentialId: null, ...(r.input as Rec) };
    e.accounts.push(account);
    e.record('accountChanged', (account.owner as Rec).kind === 'host' ? String((account.owner as Rec).id) : null, String(account.username), `Added the account ${String(account.label)}`);
    e.emit('accountsChanged');
    return reply('account', account);
  });
  e.handle('updateAccount', (r) => {
    const a = e.accounts.find((x) => x.id === r.id) ?? fail('notFound', 'account not found');
    Object.assign(a, r.input as Rec);
    e.emit('accountsChanged');
    return reply('account', a);
  });
  e.handle('deleteAccount', (r) => {
    e.accounts = e.accounts.filter((x) => x.id !== r.id);
    e.emit('accountsChanged');
    return unit;
  });
  e.handle('createCredential', (r) => {
    const input = r.input as Rec;
    const secret = (input.secret ?? {}) as Rec;
    const cred = {
      id: demoId('c'), label: input.label, kind: secret.kind ?? 'password', keySummary: null, keyPath: secret.path ?? null, hasPassphrase: Boolean(secret.passphrase),
      hasCertificate: false, agentFingerprint: null, usageCount: 0, createdAt: Date.now(), publicKey: null, keyType: null, keyBits: null, generated: false,
    };
    e.credentials.push(cred);
    e.emit('credentialsChanged');
    return reply('credential', cred);
  });
  e.handle('updateCredential', (r) => {
    const c = e.credentials.find((x) => x.id === r.id) ?? fail('notFound', 'credential not found');
    if ((r.input as Rec).label !== undefined) c.label = (r.input as Rec).label;
    e.emit('credentialsChanged');
    return reply('credential', c);
  });
  e.handle('deleteCredential', (r) => {
    e.credentials = e.credentials.filter((x) => x.id !== r.id);
    e.emit('credentialsChanged');
    return unit;
  });
  e.handle('listAgentKeys', () => reply('agentKeys', [{ source: 'SSH_AUTH_SOCK (demo)', algorithm: 'ssh-ed25519', fingerprint: 'SHA256:demoAgentKeyNotRealCCCCCCCCCCCCCCCCCCCCCCCCCCCC', comment: 'demo@laptop' }]));
  e.handle('testConnection', async (r) => {
    const input = r.input as Rec;
    const address = String(input.address ?? '');
    const port = Number(input.port) || 22;
    try {
      await e.handshake(address, port, String(input.name ?? address), String(input.username ?? 'root'), (input.credentialId as string | null) ?? null, null, undefined);
      return reply('testConnection', { ok: true, hostKeyType: 'ssh-ed25519', fingerprint: null, serverVersion: 'SSH-2.0-OpenSSH_9.6 (demo)', error: null });
    } catch (error) {
      return reply('testConnection', { ok: false, hostKeyType: null, fingerprint: null, serverVersion: null, error: (error as { message?: string }).message ?? String(error) });
    }
  });
}
