import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest, AppSettings } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { SessionInfo } from '../terminal/types';
import type { Clip } from './types';
import { sessionInfo } from '../test/session_info';

type ClipsStore = typeof import('./clips_store');

let bridge: FakeBridge;
let clips: ClipsStore;
let tabs: typeof import('../terminal/tabs_store');
let toasts: typeof import('../base/ui/toasts');
let ui: typeof import('../base/ui_store');
let dialogs: typeof import('../base/ui/dialogs');
let core: typeof import('../base/core_data');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

function session(id: string, hostId: string | null, connected = true): SessionInfo {
  return sessionInfo({ id, hostId, title: `T${id}`, state: connected ? { state: 'connected' } : { state: 'connecting' } });
}

function clip(id: string, change: Partial<Clip> = {}): Clip {
  return { id, hostId: null, text: `echo ${id}`, label: null, pinned: false, runOnSend: false, source: 'manual', sortOrder: 1, createdAt: 1, updatedAt: 1, ...change };
}

const settings = (change: Record<string, unknown> = {}) =>
  ({ autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: true, mutedNotices: [], clipsPaused: false, clipsCaptureTerminal: true, clipsMaxChars: 16_384, ...change }) as AppSettings;

// Opens one tab per session (the first active) after telling the store about them.
function openTabs(...infos: SessionInfo[]) {
  for (const info of infos) {
    tabs.tabsStore.setSession(info);
    tabs.tabsStore.addTab({ sessionId: info.id, title: info.title }, false);
  }
  tabs.tabsStore.activate(infos[0]!.id);
}

const messages = () => toasts.toastStore.getState().toasts.map((t) => t.message);
const requests = (cmd: string) => sent.filter((r) => r.cmd === cmd);

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  answer = (req) => {
    switch (req.cmd) {
      case 'listClips':
        return { kind: 'clips', value: clips.clipsStore.getState().list };
      case 'sendText':
        return { kind: 'sendReport', value: { sent: req.sessionIds, skipped: [] } };
      case 'captureClip':
        return { kind: 'clipCaptured', value: null };
      case 'saveClip':
      case 'deleteClip':
      case 'restoreClip':
        return { kind: 'clip', value: req.clip ?? clip(String(req.id)) };
      default:
        return { kind: 'unit' };
    }
  };
  sent = bridge.answerApi((req) => answer(req));
  clips = await import('./clips_store');
  tabs = await import('../terminal/tabs_store');
  toasts = await import('../base/ui/toasts');
  ui = await import('../base/ui_store');
  dialogs = await import('../base/ui/dialogs');
  core = await import('../base/core_data');
  core.setSettings(settings());
});

afterEach(() => {
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  vi.unstubAllGlobals();
});

describe('sendClip', () => {
  it('asks once for a placeholder written with and without spaces, fills both and remembers the value', async () => {
    openTabs(session('s1', 'h1'));
    const sending = clips.sendClip(clip('c', { text: 'cd {{dir}} && ls {{ dir }}' }));
    await settle();
    expect(clips.clipsStore.getState().placeholder?.names).toEqual(['dir']);
    clips.answerPlaceholders({ dir: '/srv' });
    await sending;
    expect(requests('sendText')).toEqual([{ cmd: 'sendText', sessionIds: ['s1'], text: 'cd /srv && ls /srv', run: false }]);
    expect(clips.rememberedValues.get('dir')).toBe('/srv');
  });

  it('sends nothing when the placeholder dialog is cancelled, or replaced by another request', async () => {
    openTabs(session('s1', 'h1'));
    const first = clips.sendClip(clip('a', { text: 'ls {{dir}}' }));
    await settle();
    const second = clips.sendClip(clip('b', { text: 'cat {{file}}' }));
    await settle();
    await first;
    expect(clips.clipsStore.getState().placeholder?.names).toEqual(['file']);
    clips.answerPlaceholders(null);
    await second;
    expect(requests('sendText')).toEqual([]);
  });

  it('runs on two terminals of one host without asking', async () => {
    openTabs(session('s1', 'h1'), session('s2', 'h1'));
    clips.clipsStore.setState({ target: { kind: 'host' } });
    await clips.sendClip(clip('c', { runOnSend: true }));
    expect(ui.uiStore.getState().choice).toBeNull();
    expect(requests('sendText')).toEqual([{ cmd: 'sendText', sessionIds: ['s1', 's2'], text: 'echo c', run: true }]);
    expect(messages()).toEqual(['Sent to 2 terminals.']);
  });

  it('asks before running on two hosts and sends nothing when declined', async () => {
    openTabs(session('s1', 'h1'), session('s2', 'h2'));
    clips.clipsStore.setState({ target: { kind: 'tabs', ids: ['s1', 's2'] } });
    const sending = clips.sendClip(clip('c', { label: 'Restart' }), { run: true });
    await settle();
    const choice = ui.uiStore.getState().choice;
    expect(choice?.title).toBe('Run on several hosts?');
    expect(choice?.message).toBe('“Restart” will run (followed by Enter) in 2 terminals on 2 hosts:');
    expect(choice?.buttons.map((b) => b.label)).toEqual(['Cancel', 'Run on 2 hosts']);
    dialogs.answerChoice(false);
    await sending;
    expect(requests('sendText')).toEqual([]);
  });

  it('sends without run to two hosts without asking', async () => {
    openTabs(session('s1', 'h1'), session('s2', 'h2'));
    clips.clipsStore.setState({ target: { kind: 'tabs', ids: ['s1', 's2'] } });
    await clips.sendClip(clip('c'));
    expect(ui.uiStore.getState().choice).toBeNull();
    expect(requests('sendText')).toHaveLength(1);
  });

  it('skips unconnected terminals and reports them with those the engine skipped', async () => {
    openTabs(session('s1', 'h1'), session('s2', 'h1', false), session('s3', 'h1'));
    clips.clipsStore.setState({ target: { kind: 'host' } });
    answer = () => ({ kind: 'sendReport', value: { sent: ['s1'], skipped: [{ sessionId: 's3', reason: 'the session is closing' }] } });
    await clips.sendClip(clip('c'));
    expect(requests('sendText')[0]?.sessionIds).toEqual(['s1', 's3']);
    expect(messages()).toEqual(['Sent to 1 of 3 terminals. Skipped Ts2: not connected; Ts3: the session is closing.']);
  });

  it('says why nothing was sent when the engine refuses or no terminal matches', async () => {
    clips.clipsStore.setState({ target: { kind: 'group', groupId: 'g' } });
    await clips.sendClip(clip('c'));
    openTabs(session('s1', 'h1'));
    clips.clipsStore.setState({ target: { kind: 'active' } });
    answer = () => {
      throw { code: 'notFound', message: 'no such session' };
    };
    await clips.sendClip(clip('c'));
    expect(messages()).toEqual(['No open terminal matches the host group.', 'Could not send: no such session']);
  });

  it('sends from the quick picker to the active terminal even when "Send to" is a host group', async () => {
    core.coreDataStore.setState({
      tree: { groups: [{ id: 'g', parentId: null, name: 'g', sortOrder: 0 }], hosts: [{ id: 'h1', groupId: 'g', name: 'a', address: 'a', port: 22 }, { id: 'h2', groupId: 'g', name: 'b', address: 'b', port: 22 }] },
    } as never);
    openTabs(session('s1', 'h1'), session('s2', 'h2'));
    clips.clipsStore.setState({ target: { kind: 'group', groupId: 'g' } });
    await clips.sendClip(clip('c', { runOnSend: true }), { activeOnly: true });
    expect(ui.uiStore.getState().choice).toBeNull();
    expect(requests('sendText')).toEqual([{ cmd: 'sendText', sessionIds: ['s1'], text: 'echo c', run: true }]);
  });
});

describe('captureCopiedText', () => {
  it('copies but does not capture a text over the limit, and says so once', async () => {
    openTabs(session('s1', 'h1'));
    clips.captureCopiedText('s1', 'x'.repeat(16_385));
    clips.captureCopiedText('s1', 'y'.repeat(20_000));
    await settle();
    expect(requests('captureClip')).toEqual([]);
    expect(messages()).toEqual([
      `Copied. It was not added to Clips: ${(16_385).toLocaleString()} characters is over the ${(16_384).toLocaleString()}-character limit for clips.`,
    ]);
    expect(toasts.toastStore.getState().toasts[0]?.actions?.map((a) => a.label)).toEqual(['Clips settings', "Don't show again"]);
  });

  it('does not count trailing line breaks and captures the text as copied, with its host', async () => {
    openTabs(session('s1', 'h1'), session('q', null));
    const text = `${'x'.repeat(16_384)}\r\n`;
    clips.captureCopiedText('s1', text);
    clips.captureCopiedText('q', 'from a quick connection\n');
    await settle();
    expect(requests('captureClip')).toEqual([
      { cmd: 'captureClip', text, hostId: 'h1', source: 'terminal' },
      { cmd: 'captureClip', text: 'from a quick connection\n', hostId: null, source: 'terminal' },
    ]);
    expect(messages()).toEqual([]);
  });

  it('captures nothing while paused, switched off, blank or before the settings are known', async () => {
    openTabs(session('s1', 'h1'));
    const cases: Array<[AppSettings | null, string]> = [
      [settings({ clipsPaused: true }), 'ls'],
      [settings({ clipsCaptureTerminal: false }), 'ls'],
      [settings(), ' \r\n\t'],
      [null, 'ls'],
    ];
    for (const [s, text] of cases) {
      core.setSettings(s);
      clips.captureCopiedText('s1', text);
    }
    await settle();
    expect(requests('captureClip')).toEqual([]);
  });
});

describe('moving and removing', () => {
  it('pins a recent entry dropped below the pinned group and puts it last', async () => {
    clips.clipsStore.setState({
      list: [clip('p1', { pinned: true, sortOrder: 9 }), clip('p2', { pinned: true, sortOrder: 8 }), clip('r', { sortOrder: 10, label: 'keep' })],
    });
    await clips.moveClip('r', null, true, null, 'after');
    expect(sent.map((r) => r.cmd)).toEqual(['saveClip', 'reorderClips', 'listClips']);
    expect(sent[0]).toEqual({ cmd: 'saveClip', id: 'r', input: { hostId: null, text: 'echo r', label: 'keep', pinned: true, runOnSend: false } });
    expect(sent[1]).toEqual({ cmd: 'reorderClips', ids: ['p1', 'p2', 'r'] });
  });

  it('moves into an empty pinned group of another section', async () => {
    clips.clipsStore.setState({ hostId: 'h1', list: [clip('r', { sortOrder: 3 })] });
    await clips.moveClip('r', 'h1', true, null, 'after');
    expect(sent[0]?.input).toMatchObject({ hostId: 'h1', pinned: true });
    expect(sent[1]).toEqual({ cmd: 'reorderClips', ids: ['r'] });
  });

  it('reorders within a group without saving, and Alt+Up goes before the previous entry', async () => {
    const list = [clip('a', { sortOrder: 3 }), clip('b', { sortOrder: 2 }), clip('c', { sortOrder: 1 })];
    clips.clipsStore.setState({ list });
    expect(await clips.nudgeClip(list[2]!, -1)).toBe(true);
    expect(await clips.nudgeClip(list[0]!, -1)).toBe(false);
    expect(sent.filter((r) => r.cmd !== 'listClips')).toEqual([{ cmd: 'reorderClips', ids: ['a', 'c', 'b'] }]);
  });

  it('offers to undo a removal with the clip the engine returned', async () => {
    const removed = clip('c', { label: 'Tail', sortOrder: 42 });
    answer = (req) => (req.cmd === 'listClips' ? { kind: 'clips', value: [] } : { kind: 'clip', value: removed });
    await clips.removeClip(clip('c'));
    const notice = toasts.toastStore.getState().toasts[0];
    expect(notice?.message).toBe('Removed “Tail”.');
    notice?.actions?.[0]?.run();
    await settle();
    expect(requests('restoreClip')).toEqual([{ cmd: 'restoreClip', clip: removed }]);
  });

  it('clears a section and restores every cleared entry on undo', async () => {
    const recent = [clip('a', { hostId: 'h1' }), clip('b', { hostId: 'h1' })];
    clips.clipsStore.setState({ hostId: 'h1', list: [...recent, clip('g'), clip('p', { hostId: 'h1', pinned: true })] });
    await clips.clearRecent('h1', 'web-1');
    expect(requests('clearRecentClips')).toEqual([{ cmd: 'clearRecentClips', hostId: 'h1' }]);
    const notice = toasts.toastStore.getState().toasts[0];
    expect(notice?.message).toBe('Cleared 2 recent entries in web-1.');
    notice?.actions?.[0]?.run();
    await settle();
    expect(requests('restoreClip').map((r) => r.clip)).toEqual(recent);
  });
});

describe('loading', () => {
  it('keeps only the latest reply and keeps the list when a reload fails', async () => {
    const replies: Array<(value: unknown) => void> = [];
    answer = () => new Promise((resolve) => replies.push(resolve));
    const first = clips.reloadClips();
    const second = clips.reloadClips();
    await settle();
    replies[1]!({ kind: 'clips', value: [clip('new')] });
    replies[0]!({ kind: 'clips', value: [clip('old')] });
    await Promise.all([first, second]);
    expect(clips.clipsStore.getState().list.map((c) => c.id)).toEqual(['new']);
    answer = () => {
      throw { code: 'locked', message: 'the vault is locked' };
    };
    await clips.reloadClips();
    expect(clips.clipsStore.getState().list.map((c) => c.id)).toEqual(['new']);
  });
});

describe('sudo offers', () => {
  it('follows sudoPrompt and sessionRemoved events', async () => {
    const { createEventRouter, routeTable } = await import('../events/router');
    const { clipsRoutes } = await import('./routes');
    const router = createEventRouter({ vault: () => null, isMainWindow: true, routes: routeTable(clipsRoutes()) });
    router.handle({ event: 'sudoPrompt', data: { sessionId: 's1', offered: true } });
    router.handle({ event: 'sudoPrompt', data: { sessionId: 's2', offered: true } });
    expect(Object.keys(clips.sudoAssistStore.getState().offered)).toEqual(['s1', 's2']);
    router.handle({ event: 'sudoPrompt', data: { sessionId: 's1', offered: false } });
    router.handle({ event: 'sessionRemoved', data: { id: 's2' } });
    expect(clips.sudoAssistStore.getState().offered).toEqual({});
  });

  it('clears the offer after sending, also when sending fails', async () => {
    clips.setSudoOffer('s1', true);
    answer = () => {
      throw { code: 'invalidInput', message: 'the account has no stored password' };
    };
    const sending = clips.sendSudoPassword('s1');
    expect(clips.sudoAssistStore.getState().sending).toEqual({ s1: true });
    await clips.sendSudoPassword('s1');
    await sending;
    expect(requests('sendAccountPassword')).toEqual([{ cmd: 'sendAccountPassword', sessionId: 's1' }]);
    expect(messages()).toEqual(['Nothing was sent: the account has no stored password']);
    expect(clips.sudoAssistStore.getState()).toEqual({ offered: {}, sending: {} });
  });
});
