import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';
import type { ApiRequest } from '../base/api/types';
import type { SessionInfo } from './types';
import { sessionInfo } from '../test/session_info';

type Ops = typeof import('./operations');
type Tabs = typeof import('./tabs_store');
type Toasts = typeof import('../base/ui/toasts');

let bridge: FakeBridge;
let ops: Ops;
let tabs: Tabs;
let toasts: Toasts;
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

function info(id: string, title = `host ${id}`): SessionInfo {
  return sessionInfo({ id, hostId: 'h1', title, state: { state: 'connecting' }, cols: 120, rows: 30, cwdFollowable: true });
}

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  answer = () => ({ kind: 'unit' });
  sent = bridge.answerApi((req) => answer(req));
  ops = await import('./operations');
  tabs = await import('./tabs_store');
  toasts = await import('../base/ui/toasts');
});

afterEach(() => {
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  vi.unstubAllGlobals();
});

const messages = () => toasts.toastStore.getState().toasts.map((t) => t.message);
const tabIds = () => tabs.tabsStore.getState().tabs.map((t) => t.sessionId);

describe('opening', () => {
  it('opens with the window grid and titles the tab with the session title, else the given one', async () => {
    answer = () => ({ kind: 'session', value: info('s1', '') });
    await ops.openHostTerminal('h1', 'web1');
    expect(sent[0]).toEqual({ cmd: 'openSession', target: { kind: 'host', hostId: 'h1', accountId: null }, cols: 120, rows: 30 });
    expect(tabs.tabsStore.getState().tabs).toEqual([{ sessionId: 's1', title: 'web1' }]);
    expect(tabs.tabsStore.getState().activeId).toBe('s1');
  });

  // The engine's events and its replies travel apart: a session can connect
  // and start its log before the reply that opened it arrives.
  it.each([
    ['opening', () => ops.openHostTerminal('h1', 'web1')],
    ['duplicating', () => ops.duplicateTab('a')],
    ['splitting', () => ops.splitPane('horizontal', 'a')],
  ])('keeps what the events said about a session when the reply to %s it comes after them', async (_, run) => {
    tabs.tabsStore.setSession(info('a'));
    tabs.tabsStore.addTab({ sessionId: 'a', title: 'a' });
    const newer: SessionInfo = { ...info('s2'), state: { state: 'connected' }, logging: true, logPath: '/logs/s2.log' };
    answer = () => {
      tabs.tabsStore.setSession(newer);
      return { kind: 'session', value: info('s2') };
    };
    await run();
    expect(tabs.tabsStore.getState().sessions['s2']).toEqual(newer);
    expect(messages()).toEqual([]);
  });

  it('adds nothing and says why when the engine refuses', async () => {
    answer = () => {
      throw { code: 'notFound', message: 'not found: host h1' };
    };
    await ops.openTerminal({ kind: 'quick', username: 'ops', address: '10.0.0.1', port: 22, credentialId: null }, 'ops@10.0.0.1');
    expect(tabIds()).toEqual([]);
    expect(messages()).toEqual(['Could not connect to ops@10.0.0.1: not found: host h1']);
  });

  it('puts a duplicated tab right after its source', async () => {
    for (const id of ['a', 'b']) {
      tabs.tabsStore.setSession(info(id));
      tabs.tabsStore.addTab({ sessionId: id, title: id });
    }
    answer = (req) => ({ kind: 'session', value: info(`dup-of-${String(req.id)}`) });
    await ops.duplicateTab('a');
    expect(sent[0]).toEqual({ cmd: 'duplicateSession', id: 'a', cols: 120, rows: 30 });
    expect(tabIds()).toEqual(['a', 'dup-of-a', 'b']);
  });
});

describe('closing', () => {
  it('removes a split tab at once and closes every session, ignoring those already gone', async () => {
    for (const id of ['a', 'b']) tabs.tabsStore.setSession(info(id));
    tabs.tabsStore.addTab({ sessionId: 'a', title: 'a' });
    tabs.tabsStore.insertPane('a', 'b', 'horizontal');
    answer = (req) => {
      if (req.id === 'b') throw { code: 'notFound', message: 'session b' };
      return { kind: 'unit' };
    };
    const closing = ops.closeTab('a');
    expect(tabIds()).toEqual([]);
    await closing;
    expect(sent.map((r) => [r.cmd, r.id])).toEqual([
      ['closeSession', 'a'],
      ['closeSession', 'b'],
    ]);
    expect(messages()).toEqual([]);
  });

  it('reports other close failures', async () => {
    tabs.tabsStore.addTab({ sessionId: 'a', title: 'a' });
    answer = () => {
      throw { code: 'internal', message: 'queue broken' };
    };
    await ops.closePane('a');
    expect(messages()).toEqual(['Could not close the session: queue broken']);
  });

  it('closes only one pane of a split tab', async () => {
    for (const id of ['a', 'b']) tabs.tabsStore.setSession(info(id));
    tabs.tabsStore.addTab({ sessionId: 'a', title: 'a' });
    tabs.tabsStore.insertPane('a', 'b', 'vertical');
    await ops.closePane('b');
    expect(sent).toEqual([{ cmd: 'closeSession', id: 'b' }]);
    expect(tabs.tabsStore.getState().tabs).toEqual([{ sessionId: 'a', title: 'host a' }]);
  });
});

describe('splitting', () => {
  function paneOf(width: number, height: number) {
    return { clientWidth: width, clientHeight: height } as HTMLElement;
  }

  beforeEach(() => {
    tabs.tabsStore.setSession(info('a'));
    tabs.tabsStore.addTab({ sessionId: 'a', title: 'a' });
    tabs.tabsStore.setGrid(20, 30, 'a');
  });

  it('refuses a pane too narrow to split right', async () => {
    ops.registerPaneElement('a', paneOf(243, 600));
    await ops.splitPane('horizontal', 'a');
    expect(sent).toEqual([]);
    expect(messages()).toEqual(['This pane is too small to split.']);
  });

  it('opens the new pane with half the columns, at least 20', async () => {
    ops.registerPaneElement('a', paneOf(244, 600));
    answer = () => ({ kind: 'session', value: info('n') });
    await ops.splitPane('horizontal', 'a');
    expect(sent).toEqual([{ cmd: 'duplicateSession', id: 'a', cols: 20, rows: 30 }]);
    expect(tabs.tabSessions(tabs.tabsStore.getState().tabs[0]!)).toEqual(['a', 'n']);
  });

  it('closes the new session again when it cannot be placed', async () => {
    ops.registerPaneElement('a', paneOf(800, 600));
    // The new session already sits in another tab.
    tabs.tabsStore.addTab({ sessionId: 'n', title: 'n' });
    answer = (req) => (req.cmd === 'duplicateSession' ? { kind: 'session', value: info('n') } : { kind: 'unit' });
    await ops.splitPane('vertical', 'a');
    await settle();
    expect(sent.map((r) => r.cmd)).toEqual(['duplicateSession', 'closeSession']);
    expect(sent[0]).toMatchObject({ cols: 20, rows: 14 });
  });
});

describe('session requests', () => {
  it.each([
    ['resizeSession', (a: typeof import('./api').sessionsApi) => a.resizeSession('s', 80, 24), { cmd: 'resizeSession', id: 's', cols: 80, rows: 24 }, 'unit'],
    ['setSessionPaused', (a: typeof import('./api').sessionsApi) => a.setSessionPaused('s', true), { cmd: 'setSessionPaused', id: 's', paused: true }, 'unit'],
    ['reconnectSession', (a: typeof import('./api').sessionsApi) => a.reconnectSession('s'), { cmd: 'reconnectSession', id: 's' }, 'unit'],
    ['listSessions', (a: typeof import('./api').sessionsApi) => a.listSessions(), { cmd: 'listSessions' }, 'sessions'],
    ['deleteHighlightSet', (a: typeof import('./api').sessionsApi) => a.deleteHighlightSet('user:x'), { cmd: 'deleteHighlightSet', id: 'user:x' }, 'unit'],
  ] as const)('%s sends its fields in order and checks the reply kind', async (_, call, request, kind) => {
    const { sessionsApi } = await import('./api');
    answer = () => ({ kind, value: kind === 'sessions' ? [] : undefined });
    await call(sessionsApi);
    expect(JSON.stringify(sent[0])).toBe(JSON.stringify(request));
    answer = () => ({ kind: 'profile', value: {} });
    await expect(call(sessionsApi)).rejects.toThrow(`unexpected response profile for ${request.cmd}`);
  });
});
