// The demo's stand-in for keys and their operations: generating, showing
// and exporting keys, installs and rotations, the password login switch and
// the credential health report.

import { type DemoEngine, demoId, fail, type Rec, reply, sleep, unit } from '../base/api/demo/demo_engine';

export function addKeysDemo(e: DemoEngine): void {
  e.handle('generateKey', async (r) => {
    const input = r.input as Rec;
    await sleep(200);
    const cred = {
      id: demoId('c'), label: input.label, kind: 'privateKey', keySummary: `${String(input.keyType).toUpperCase()} SHA256:demoGenerated${Date.now()}`, keyPath: null, hasPassphrase: false,
      hasCertificate: false, agentFingerprint: null, usageCount: 0, createdAt: Date.now(), generated: true, keyType: input.keyType, keyBits: input.keyType === 'rsa' ? 4096 : 256,
      publicKey: `ssh-${String(input.keyType)} AAAAdemoNotARealKey ${String(input.comment ?? '')}`.trim(),
    };
    e.credentials.push(cred);
    e.record('keyGenerated', null, null, `Generated the key "${String(cred.label)}"`);
    e.emit('credentialsChanged');
    return reply('credential', cred);
  });
  e.handle('getPublicKey', (r) => {
    const c = e.credentials.find((x) => x.id === r.id) ?? fail('notFound', 'credential not found');
    return reply('publicKey', c.publicKey ?? fail('invalidInput', 'this credential has no public key'));
  });
  e.handle('exportKey', (r) => {
    const c = e.credentials.find((x) => x.id === r.id) ?? fail('notFound', 'credential not found');
    e.record('keyExported', null, null, `Exported the key "${String(c.label)}" to ${String(r.path)}`);
    return unit;
  });
  // Where each key was installed: a rotation visits these logins, and the
  // key views list them.
  const deployments: Rec[] = [];
  // Installs and rotations: each host takes 300 ms, an offline one fails;
  // the reply comes once every host has its result, with progress between.
  const operation = async (kind: 'deploy' | 'rotate', input: Rec, targets: Rec[]) => {
    const operationId = String(input.operationId ?? demoId('op'));
    const cred = e.credentials.find((c) => c.id === input.credentialId) ?? fail('notFound', 'credential not found');
    const results: Rec[] = [];
    for (const target of targets) {
      const h = e.host(target.hostId);
      const account = target.accountId ? e.accounts.find((a) => a.id === target.accountId) : undefined;
      const base = { hostId: h.id, hostName: h.name, accountId: account?.id ?? null, accountLabel: account?.label ?? null, username: account?.username ?? e.inherited(h, 'username') ?? 'root' };
      e.emit('keyOperationProgress', { operationId, result: { ...base, status: 'working', message: null } });
      await sleep(300);
      const offline = String(h.name).includes('offline');
      const result = { ...base, status: offline ? 'failed' : kind === 'deploy' ? 'deployed' : 'rotated', message: offline ? `connection to ${String(h.address)}:${String(h.port)} timed out` : null };
      e.record(offline ? 'keyDeployFailed' : kind === 'deploy' ? 'keyDeployed' : 'keyRotated', String(h.id), String(base.username),
        offline ? `Could not install "${String(cred.label)}" on ${String(h.name)}` : `${kind === 'deploy' ? 'Installed' : 'Rotated'} "${String(cred.label)}" on ${String(h.name)}`);
      e.emit('keyOperationProgress', { operationId, result });
      results.push(result);
      if (offline) continue;
      const at = deployments.findIndex((d) => d.credentialId === cred.id && d.hostId === h.id && d.accountId === base.accountId);
      const now = Date.now();
      const record = { credentialId: cred.id, ...base, deployedAt: at >= 0 && kind === 'rotate' ? deployments[at]!.deployedAt : now, verifiedAt: now, previousCredentialId: null };
      if (at >= 0) deployments[at] = record;
      else deployments.push(record);
    }
    e.emit('keyDeploymentsChanged');
    return reply('keyOperation', { operationId, kind, credentialId: cred.id, oldCredentialId: kind === 'rotate' ? cred.id : null, results });
  };
  e.handle('deployKey', (r) => operation('deploy', r.input as Rec, (r.input as Rec).targets as Rec[]));
  e.handle('rotateKey', (r) => {
    const input = r.input as Rec;
    const logins = deployments.filter((d) => d.credentialId === input.credentialId).map((d) => ({ hostId: d.hostId, accountId: d.accountId }));
    return operation('rotate', input, logins);
  });
  e.handle('setPasswordLogin', (r) => {
    const input = r.input as Rec;
    const h = e.host(input.hostId);
    h.passwordLoginOffAt = input.enabled ? null : Date.now();
    e.record('passwordLoginChanged', String(h.id), null, `Password login ${input.enabled ? 'turned on' : 'turned off'} on ${String(h.name)}`);
    e.emit('treeChanged');
    return reply('host', h);
  });
  e.handle('listKeyDeployments', (r) =>
    reply('keyDeployments', deployments.filter((d) => (r.credentialId == null || d.credentialId === r.credentialId) && (r.hostId == null || d.hostId === r.hostId))),
  );
  e.handle('getCredentialHealth', () => reply('credentialHealth', { items: [], keyMaxAgeDays: e.settings.keyMaxAgeDays ?? 365 }));
}
