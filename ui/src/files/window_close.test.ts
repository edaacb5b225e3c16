// @vitest-environment jsdom

// A window asked to close lets go of its SFTP sessions first: those of its
// panes (tabs and side panels) and those kept open for transfers, each
// closed once with its remote edits, and the window goes only once the
// engine has answered every close.

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { RemoteEditInfo } from './types';

const bridge = new FakeBridge();
let open: typeof import('./open');
let files: typeof import('./sftp_store');
let transfers: typeof import('./transfer_store');
let edits: typeof import('./remote_edit');
let slots: typeof import('../base/main_view_slots');
let platform: typeof import('../base/api/platform');
let sent: ApiRequest[];
// Closes the engine has not answered yet, answered by the test.
let held: Array<() => void> = [];
let failClose = new Set<string>();

const closed = () => sent.filter((r) => r.cmd === 'sftpClose').map((r) => (r as unknown as { id: string }).id);
const stopped = () => sent.filter((r) => r.cmd === 'remoteEditStop').map((r) => (r as unknown as { id: string }).id);

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi((req) => {
    if (req.cmd !== 'sftpClose') return { kind: 'unit' };
    const id = (req as unknown as { id: string }).id;
    return new Promise((resolve, reject) => {
      held.push(() => (failClose.has(id) ? reject(new Error('notFound: no SFTP session')) : resolve({ kind: 'unit' })));
    });
  });
  bridge.answer('plugin:window|destroy', () => null);
  platform = await import('../base/api/platform');
  await platform.initPlatform();
  open = await import('./open');
  files = await import('./sftp_store');
  transfers = await import('./transfer_store');
  edits = await import('./remote_edit');
  slots = await import('../base/main_view_slots');
  await import('./register');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  held = [];
  failClose = new Set();
  bridge.calls.length = 0;
  files.filesStore.setState({ paneSessions: {}, tabs: {}, side: {} });
  transfers.transfersStore.setState({ list: [], lingering: [] });
  edits.editsStore.setState({ edits: [] });
});

function answerCloses() {
  for (const answer of held.splice(0)) answer();
}

describe('closing a window', () => {
  it('closes every session of its panes and every lingering one once, with their remote edits', async () => {
    // Two panes of one tab on s1, a side panel on s2, s2 and s3 kept for transfers.
    files.filesStore.setState({ paneSessions: { left: 's1', right: 's1', side: 's2' } });
    transfers.transfersStore.setState({ lingering: ['s3', 's2'] });
    edits.editsStore.setState({
      edits: [{ id: 'e1', sftpId: 's1' }, { id: 'e2', sftpId: 's9' }] as unknown as RemoteEditInfo[],
    });
    let settled = false;
    const done = open.closeWindowSessions().then(() => (settled = true));
    await settle();
    expect(closed().sort()).toEqual(['s1', 's2', 's3']);
    expect(stopped()).toEqual(['e1']);
    expect(files.filesStore.getState().paneSessions).toEqual({});
    expect(transfers.transfersStore.getState().lingering).toEqual([]);
    // Not settled while the engine has not answered.
    expect(settled).toBe(false);
    failClose.add('s2');
    answerCloses();
    await done;
    expect(settled).toBe(true);
  });

  it('destroys the window only once the engine has answered the closes', async () => {
    files.filesStore.setState({ paneSessions: { left: 's1' } });
    transfers.transfersStore.setState({ lingering: ['s4'] });
    const stop = platform.platform().onCloseRequested(slots.runWindowCloseSteps);
    await settle();
    bridge.fire('window://close-requested', null);
    await settle();
    expect(closed()).toEqual(['s1', 's4']);
    expect(bridge.commands()).not.toContain('plugin:window|destroy');
    answerCloses();
    await settle();
    expect(bridge.commands()).toContain('plugin:window|destroy');
    stop();
  });
});
