// A session record for tests: a connected 80×24 session to the saved host
// "h", changed where the test says. Giving only `hostId` moves the target
// with it (null: a quick connection).

import type { SessionInfo } from '../terminal/types';

export function sessionInfo(change: Partial<SessionInfo> = {}): SessionInfo {
  const hostId = change.hostId === undefined ? 'h' : change.hostId;
  return {
    id: 's1',
    target: hostId
      ? { kind: 'host', hostId, accountId: null }
      : { kind: 'quick', username: 'root', address: '10.0.0.9', port: 22, credentialId: null },
    hostId,
    title: 'web1',
    state: { state: 'connected' },
    cols: 80,
    rows: 24,
    profileId: null,
    cwd: null,
    cwdSource: null,
    cwdFollowable: false,
    accountId: null,
    accountLabel: null,
    username: 'ops',
    admin: false,
    logging: false,
    logPath: null,
    ...change,
  };
}
