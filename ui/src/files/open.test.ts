// @vitest-environment jsdom

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge } from '../test/fake_bridge';

const bridge = new FakeBridge();
let open: typeof import('./open');
let store: typeof import('./sftp_store');
let tabs: typeof import('../terminal/tabs_store');
let envModule: typeof import('../base/api/env');
let side: typeof import('./side_panel');
let edits: typeof import('./remote_edit');

function setLocalFiles(localFiles: boolean) {
  envModule.setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles, nativeDialogs: true, windowPositions: true },
  });
}

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  bridge.answer('api', () => ({ kind: 'unit' }));
  envModule = await import('../base/api/env');
  open = await import('./open');
  store = await import('./sftp_store');
  tabs = await import('../terminal/tabs_store');
  side = await import('./side_panel');
  edits = await import('./remote_edit');
}, 60_000);

beforeEach(() => {
  setLocalFiles(true);
  for (const t of tabs.tabsStore.getState().tabs) tabs.tabsStore.removeTab(t.sessionId);
  store.filesStore.setState({ tabs: {}, paneSessions: {}, panePaths: {}, side: {} });
  bridge.calls.length = 0;
});

const host = { kind: 'host' as const, hostId: 'h1', accountId: null };
const panesOf = (tabId: string) => store.filesStore.getState().tabs[tabId] ?? [];

describe('file-browser tabs', () => {
  it.each([
    [true, [{ choosing: undefined, target: null }, { choosing: true, target: null }]],
    [false, [{ choosing: true, target: null }, { choosing: true, target: null }]],
  ])('the dual-pane browser with local files %s', (local, shape) => {
    setLocalFiles(local);
    const id = open.openFileBrowser();
    expect(id).toMatch(/^files-[0-9a-f-]{36}$/);
    expect(panesOf(id).map((p) => ({ choosing: p.choosing, target: p.target }))).toEqual(shape);
    expect(tabs.tabsStore.getState().tabs.find((t) => t.sessionId === id)?.title).toBe(
      local ? 'Files: This computer ⇄ Choose a host' : 'Files: Choose a host ⇄ Choose a host',
    );
  });

  it('a tree reload renames the host panes of every file-browser tab after their hosts', async () => {
    const first = open.openSftp(host, 'web1');
    const second = open.openFileBrowser();
    open.replacePane(second, panesOf(second)[1]!.id, { target: host, name: 'web1' });
    const core = await import('../base/core_data');
    core.coreDataStore.setState({ tree: { groups: [], hosts: [{ id: 'h1', name: 'www-prod' }] } as never });
    (await import('./tab_titles')).retitleFileTabs();
    const title = (id: string) => tabs.tabsStore.getState().tabs.find((t) => t.sessionId === id)?.title;
    expect([title(first), title(second)]).toEqual(['Files: www-prod', 'Files: This computer ⇄ www-prod']);
    expect(panesOf(second).map((p) => p.name)).toEqual(['This computer', 'www-prod']);
  });

  it('a duplicate opens the same places where the originals stand, right after the source', () => {
    const first = open.openSftp(host, 'web1');
    const other = open.openFileBrowser();
    tabs.tabsStore.activate(first);
    const pane = panesOf(first)[0]!;
    store.filesStore.setState((s) => ({ panePaths: { ...s.panePaths, [pane.id]: '/srv/www' } }));
    open.duplicateFilesTab(first);
    const order = tabs.tabsStore.getState().tabs.map((t) => t.sessionId);
    const copy = order[1]!;
    expect(order).toEqual([first, copy, other]);
    expect(tabs.tabsStore.getState().activeId).toBe(copy);
    const [copied] = panesOf(copy);
    expect(copied).toMatchObject({ target: host, name: 'web1', initialPath: '/srv/www' });
    expect(copied!.id).not.toBe(pane.id);
  });

  it('changing what a pane shows closes the SFTP session the old pane opened', () => {
    const id = open.openSftp(host, 'web1');
    const pane = panesOf(id)[0]!;
    store.filesStore.setState({ paneSessions: { [pane.id]: 'sftp-1' } });
    open.replacePane(id, pane.id, open.LOCAL_PANE);
    expect(panesOf(id)).toHaveLength(1);
    expect(panesOf(id)[0]).toMatchObject({ target: null, name: 'This computer' });
    expect(store.filesStore.getState().paneSessions).toEqual({});
    const close = bridge.calls.find((c) => c.command === 'api');
    expect(JSON.stringify(close?.args)).toContain('"sftpClose"');
    expect(JSON.stringify(close?.args)).toContain('"sftp-1"');
  });

  it.each<[string, (tabId: string, paneId: string) => void]>([
    ['closing the tab', (tabId) => open.closeFilesTab(tabId)],
    ['closing the pane', (tabId, paneId) => open.closeOnePane(tabId, paneId)],
    ['a terminal tab\'s side panel going', (_, paneId) => {
      store.filesStore.setState({ side: { t1: { open: true, follow: true, width: 420, spec: { id: paneId, target: host, name: 'web1' } } } });
      side.dropSidePanel('t1');
    }],
  ])('%s ends the edits of the session it closes, and only those', async (_, close) => {
    const tabId = open.openSftp(host, 'web1');
    const pane = panesOf(tabId)[0]!;
    store.filesStore.setState({ paneSessions: { [pane.id]: 'sftp-1' } });
    const editing = (id: string, sftpId: string) => ({ id, sftpId, remotePath: `/srv/${id}`, localPath: `/run/${id}` });
    edits.editsStore.setState({ edits: [editing('e1', 'sftp-1'), editing('e2', 'sftp-2')] });
    close(tabId, pane.id);
    expect(edits.editsStore.getState().edits.map((e) => e.id)).toEqual(['e2']);
    const stops = bridge.calls.map((c) => JSON.stringify(c.args)).filter((a) => a.includes('remoteEditStop'));
    expect(stops).toHaveLength(1);
    expect(stops[0]).toContain('"e1"');
  });

  it.each([
    [true, ['local', 'host']],
    [false, ['host', 'choose']],
  ])('a second pane with local files %s', (local, shape) => {
    setLocalFiles(local);
    const id = open.openSftp(host, 'web1');
    open.addSecondPane(id);
    expect(panesOf(id).map((p) => (p.choosing ? 'choose' : p.target ? 'host' : 'local'))).toEqual(shape);
    open.closeOnePane(id, panesOf(id)[0]!.id);
    expect(panesOf(id)).toHaveLength(1);
  });
});

describe('the side panel width', () => {
  it.each([
    [420, 1280, 420],
    [100, 1280, 260],
    [1000, 1280, 896],
    // In a window too narrow for both limits the panel keeps its floor.
    [300, 300, 260],
  ])('%i pixels in a window of %i give %i', (width, windowWidth, clamped) => {
    expect(side.clampSideWidth(width, windowWidth)).toBe(clamped);
  });
});
