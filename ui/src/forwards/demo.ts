// The demo's stand-in for port forwards.

import { type DemoEngine, demoId, fail, type Rec, reply, sleep, unit } from '../base/api/demo/demo_engine';

export function addForwardsDemo(e: DemoEngine): void {
  const forwards: Rec[] = [
    { id: 'fw-db', hostId: 'h-db1', label: 'Postgres', kind: 'local', bindAddress: '127.0.0.1', bindPort: 15432, targetHost: '127.0.0.1', targetPort: 5432, autoStart: false, accountId: null },
    { id: 'fw-socks', hostId: 'h-bastion', label: 'SOCKS via bastion', kind: 'dynamic', bindAddress: '127.0.0.1', bindPort: 1080, targetHost: null, targetPort: null, autoStart: false, accountId: null },
  ];
  const active = new Map<string, Rec>();
  e.onLock.push(() => {
    for (const id of active.keys()) e.emit('activeForwardRemoved', { id });
    active.clear();
  });
  e.handle('listForwards', (r) => reply('forwards', forwards.filter((f) => r.hostId === null || r.hostId === undefined || f.hostId === r.hostId)));
  e.handle('saveForward', (r) => {
    const f = { ...(r.forward as Rec) };
    if (!f.id || f.id === '00000000-0000-0000-0000-000000000000') f.id = demoId('fw');
    const at = forwards.findIndex((x) => x.id === f.id);
    if (at >= 0) forwards[at] = f;
    else forwards.push(f);
    e.emit('forwardsChanged');
    return reply('forward', f);
  });
  e.handle('deleteForward', (r) => {
    forwards.splice(0, forwards.length, ...forwards.filter((f) => f.id !== r.id));
    e.emit('forwardsChanged');
    return unit;
  });
  e.handle('startForward', async (r) => {
    const f = forwards.find((x) => x.id === r.id) ?? fail('notFound', 'forward not found');
    await sleep(300);
    const a = {
      forwardId: f.id, hostId: f.hostId, kind: f.kind, state: { state: 'active' }, boundPort: f.bindPort, openConnections: 0, totalConnections: 0, bytesUp: 0, bytesDown: 0, failedConnections: 0, lastError: null,
      description: f.kind === 'dynamic' ? `SOCKS on ${String(f.bindAddress)}:${String(f.bindPort)}` : `${String(f.bindAddress)}:${String(f.bindPort)} → ${String(f.targetHost)}:${String(f.targetPort)}`,
    };
    active.set(String(f.id), a);
    e.emit('activeForwardChanged', { forward: a });
    return reply('activeForward', a);
  });
  e.handle('stopForward', (r) => {
    active.delete(String(r.id));
    e.emit('activeForwardRemoved', { id: r.id });
    return unit;
  });
  e.handle('listActiveForwards', () => reply('activeForwards', [...active.values()]));
}
