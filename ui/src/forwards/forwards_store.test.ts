import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';
import type { ActiveForward } from './types';

let bridge: FakeBridge;
let store: typeof import('./forwards_store');
let routes: typeof import('./routes');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

const active = (state: ActiveForward['state'], id = 'f1'): ActiveForward => ({
  forwardId: id,
  hostId: 'h1',
  kind: 'local',
  description: `127.0.0.1:8080 → db:5432 via web (${id})`,
  state,
  boundPort: 8080,
  openConnections: 0,
  totalConnections: 0,
  bytesUp: 0,
  bytesDown: 0,
  failedConnections: 0,
  lastError: null,
});

const messages = () => toasts.toastStore.getState().toasts.map((t) => t.message);

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  answer = (req) => (req.cmd === 'startForward' ? { kind: 'activeForward', value: active({ state: 'starting' }) } : { kind: 'unit' });
  sent = bridge.answerApi((req) => answer(req));
  store = await import('./forwards_store');
  routes = await import('./routes');
  toasts = await import('../base/ui/toasts');
});

afterEach(() => {
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  vi.unstubAllGlobals();
});

describe('starting and stopping', () => {
  it('stops a failed forward before starting it again', async () => {
    store.putActiveForward(active({ state: 'failed', error: 'connection error: refused' }));
    await store.startForward('f1');
    expect(sent.map((r) => r.cmd)).toEqual(['stopForward', 'startForward']);
    expect(store.activeForward('f1')?.state.state).toBe('starting');
  });

  it('shows a failed start under its row until the next press', async () => {
    answer = () => {
      throw { code: 'connection', message: 'connection error: could not listen on 127.0.0.1:80: Permission denied' };
    };
    await store.startForward('f1');
    expect(store.forwardsStore.getState().startErrors.f1).toContain('could not listen on 127.0.0.1:80');
    answer = () => ({ kind: 'activeForward', value: active({ state: 'starting' }) });
    await store.startForward('f1');
    expect(store.forwardsStore.getState().startErrors.f1).toBeUndefined();
  });

  it('closes the drawer with the last tunnel', () => {
    store.putActiveForward(active({ state: 'active' }));
    store.toggleDrawer();
    expect(store.forwardsStore.getState().drawerOpen).toBe(true);
    store.removeActiveForward('f1');
    expect(store.forwardsStore.getState().drawerOpen).toBe(false);
  });
});

describe('events', () => {
  it('raises the failure toast once, when a forward moves into failed', () => {
    const changed = routes.forwardRoutes().activeForwardChanged!;
    const ctx = { isMainWindow: true } as never;
    changed.apply({ forward: active({ state: 'active' }) }, ctx);
    changed.apply({ forward: active({ state: 'failed', error: 'the server refused' }) }, ctx);
    changed.apply({ forward: active({ state: 'failed', error: 'the server refused' }) }, ctx);
    expect(messages().filter((m) => m.startsWith('Tunnel failed:'))).toEqual([
      'Tunnel failed: 127.0.0.1:8080 → db:5432 via web (f1): the server refused',
    ]);
  });
});
