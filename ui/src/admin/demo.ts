// The demo's stand-in for admin set-up.

import { type DemoEngine, demoId, type Rec, reply, sleep } from '../base/api/demo/demo_engine';

export function addAdminDemo(e: DemoEngine): void {
  // Admin set-up: the steps the engine would run, shown but run nowhere; an
  // offline host fails and is rolled back.
  const adminPlan = (input: Rec, target: Rec) => {
    const h = e.host(target.hostId);
    const acting = String(e.inherited(h, 'username') ?? 'root');
    const admin = String(input.username);
    const rulePath = `/etc/sudoers.d/qorvane-${admin}`;
    return {
      h, acting, admin,
      preview: {
        hostId: h.id, hostName: h.name, accountId: target.accountId ?? null, actingUsername: acting, adminUsername: admin,
        error: String(h.name).includes('offline') ? `connection to ${String(h.address)}:${String(h.port)} timed out` : null,
        notes: input.existingUser ? [`${admin} exists already; it is added to the admin group`] : [],
        allowed: input.rule === 'full' ? ['ALL'] : ['/usr/bin/apt', '/usr/bin/systemctl', '/usr/bin/journalctl'],
        rulePath, ruleText: input.rule === 'full' ? `${admin} ALL=(ALL) ALL` : `${admin} ALL=(root) /usr/bin/apt, /usr/bin/systemctl, /usr/bin/journalctl`,
        steps: [
          { title: `Create the user ${admin}`, runner: 'root', command: `useradd --create-home ${admin}` },
          { title: 'Install the sudo rule', runner: 'root', command: `visudo -cf ${rulePath}.new && mv ${rulePath}.new ${rulePath}` },
          { title: 'Install the new key', runner: 'root', command: `install -m 600 key /home/${admin}/.ssh/authorized_keys` },
          { title: 'Check the new login', runner: 'adminUser', command: 'sudo -n true' },
        ],
        windows: false,
      },
    };
  };
  e.handle('previewAdminSetup', (r) => {
    const input = r.input as Rec;
    return reply('adminPreview', { hosts: (input.targets as Rec[]).map((t) => adminPlan(input, t).preview) });
  });
  e.handle('setUpAdminAccount', async (r) => {
    const input = r.input as Rec;
    const operationId = String(input.operationId);
    const results: Rec[] = [];
    for (const target of input.targets as Rec[]) {
      const { h, acting, admin, preview } = adminPlan(input, target);
      const base = { hostId: h.id, hostName: h.name, accountId: target.accountId ?? null, actingUsername: acting, adminUsername: admin };
      e.emit('adminSetupProgress', { operationId, result: { ...base, status: 'working', message: null, log: [], adminAccountId: null, credentialId: null } });
      await sleep(400);
      let result: Rec;
      if (preview.error) {
        result = { ...base, status: 'rolledBack', message: preview.error, log: [preview.error], adminAccountId: null, credentialId: null };
        e.record('adminAccountFailed', String(h.id), admin, `Could not set up ${admin} on ${String(h.name)}: ${preview.error}`);
      } else {
        const account = { id: demoId('a'), owner: { kind: 'host', id: h.id }, label: 'Admin', username: admin, credentialId: null, role: 'admin', sortOrder: e.accounts.length };
        e.accounts.push(account);
        result = { ...base, status: 'created', message: null, log: preview.steps.map((step) => `${step.title}: done`), adminAccountId: account.id, credentialId: null };
        e.record('adminAccountSetUp', String(h.id), admin, `Set up the admin account ${admin} on ${String(h.name)}`);
        e.emit('accountsChanged');
      }
      results.push(result);
      e.emit('adminSetupProgress', { operationId, result });
    }
    return reply('adminSetup', { operationId, results });
  });
}
