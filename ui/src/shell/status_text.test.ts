import { describe, expect, it } from 'vitest';

import type { Host } from '../base/api/types';
import type { SessionInfo, SessionState, TabEntry } from '../terminal/types';
import { tabStatus } from './status_text';
import { sessionInfo } from '../test/session_info';

const none = { username: null, credentialId: null, jumpHostId: null, profileId: null };
const hosts = new Map<string, Host>([
  ['h1', { id: 'h1', groupId: null, name: 'web', address: 'web.lan', port: 22, sortOrder: 0, overrides: none, tags: [], notes: null }],
  ['h2', { id: 'h2', groupId: null, name: 'db', address: 'db.lan', port: 2222, sortOrder: 0, overrides: none, tags: [], notes: null }],
]);

function session(id: string, target: SessionInfo['target'], state: SessionState = { state: 'connected' }): SessionInfo {
  return sessionInfo({ id, target, hostId: target.kind === 'host' ? target.hostId : null, title: id, state, username: 'root' });
}

const onHost = (hostId: string) => ({ kind: 'host' as const, hostId, accountId: null });

describe('status bar text', () => {
  it('says so when no tab is active', () => {
    expect(tabStatus(undefined, {}, hosts, {})).toEqual({ dot: null, text: 'No active session' });
  });

  it.each([
    [{ state: 'connecting' }, 'connecting', 'Connecting'],
    [{ state: 'authenticating' }, 'connecting', 'Authenticating'],
    [{ state: 'connected' }, 'connected', 'Connected'],
    [{ state: 'reconnecting', attempt: 3, retryInMs: 1000, reason: 'x' }, 'reconnecting', 'Reconnecting (attempt 3)'],
    [{ state: 'closed', reason: 'eof', exitStatus: 0 }, 'idle', 'Closed'],
    [{ state: 'failed', error: 'refused' }, 'failed', 'Failed'],
  ] as Array<[SessionState, string, string]>)('a terminal in state %o', (state, dot, word) => {
    const tab: TabEntry = { sessionId: 's1', title: 'web' };
    expect(tabStatus(tab, { s1: session('s1', onHost('h1'), state) }, hosts, {})).toEqual({ dot, text: `${word} · web.lan · 80×24` });
  });

  it.each([
    [onHost('h2'), 'db.lan:2222'],
    [{ kind: 'quick' as const, username: 'ann', address: 'fe80::1', port: 22, credentialId: null }, 'ann@fe80::1'],
    [{ kind: 'quick' as const, username: 'ann', address: 'box', port: 2200, credentialId: null }, 'ann@box:2200'],
  ])('names the address of %o with the port only when it is not 22', (target, where) => {
    const tab: TabEntry = { sessionId: 's1', title: 't' };
    expect(tabStatus(tab, { s1: session('s1', target) }, hosts, {}).text).toBe(`Connected · ${where} · 80×24`);
  });

  it('counts the focused pane of a split tab and shows its fitted grid', () => {
    const tab: TabEntry = {
      sessionId: 's1',
      title: 'web',
      layout: { kind: 'split', id: 'p1', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 's1' }, b: { kind: 'leaf', session: 's2' } },
      focus: 's2',
    };
    const sessions = { s1: session('s1', onHost('h1')), s2: session('s2', onHost('h2')) };
    expect(tabStatus(tab, sessions, hosts, { s2: { cols: 132, rows: 43 } }).text).toBe('Connected · db.lan:2222 · Pane 2 of 2 · 132×43');
  });
});
