// @vitest-environment jsdom

// Tabs other than plain terminals in a window's layout: files tabs with
// their panes' places and folders, a terminal's SFTP side panel, dashboards,
// the single views and placeholders are reported, and open again from the
// report in another window as they were; a report that did not arrive goes
// again with the next change.

import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';
import { sessionInfo } from '../test/session_info';
import type { WorkspaceTab } from './types';

const HOST = { kind: 'host', hostId: 'h', accountId: null } as const;
const QUICK = { kind: 'quick', username: 'root', address: '10.0.0.9', port: 2222, credentialId: null } as const;

let sent: ApiRequest[];
let failReports = false;
let layout: typeof import('./layout');
let store: typeof import('./workspaces_store');
let terminal: typeof import('../terminal');
let files: typeof import('../files/sftp_store');
let placeholders: typeof import('./placeholder_tab');

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  const bridge = new FakeBridge();
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  failReports = false;
  sent = bridge.answerApi((req) => {
    if (req.cmd === 'reportWindowLayout' && failReports) throw { code: 'internal', message: 'store busy' };
    return { kind: 'unit' };
  });
  layout = await import('./layout');
  store = await import('./workspaces_store');
  terminal = await import('../terminal');
  files = await import('../files/sftp_store');
  placeholders = await import('./placeholder_tab');
  const core = await import('../base/core_data');
  core.coreDataStore.setState({ tree: { groups: [], hosts: [{ id: 'h', groupId: null, name: 'web1', address: 'w', port: 22, sortOrder: 0 }] } });
});

// One window of every kind a layout holds, with what the files feature
// keeps for its panes.
function openEveryKind() {
  const tabs = terminal.tabsStore;
  tabs.addSession(sessionInfo({ id: 's1' }));
  tabs.addTab({ sessionId: 's1', title: 'web1' });
  files.filesStore.setState({
    tabs: { 'files-1': [{ id: 'p1', target: null, name: 'This computer' }, { id: 'p2', target: QUICK, name: 'q' }] },
    panePaths: { p1: '/home/me', p2: '/srv' },
    side: { s1: { open: true, follow: false, spec: { id: 'p3', target: HOST, name: 'web1' }, width: 333.4 } },
  });
  localStorage.setItem('qor.files.hidden.root@10.0.0.9:2222', '1');
  tabs.addTab({ sessionId: 'files-1', kind: 'files', title: 'Files' });
  tabs.addTab({ sessionId: 'dashboard-d1', kind: 'dashboard', title: 'Dashboard: ops' });
  tabs.addTab({ sessionId: 'folder-sync', kind: 'folder-sync', title: 'Folder sync' });
  tabs.addTab({ sessionId: 'fleet-runs', kind: 'fleet', title: 'Fleet runs' });
  placeholders.addPlaceholderTab('Dashboard: gone', 'This dashboard no longer exists.', null, false, 'd9');
  tabs.activate('files-1');
}

const EVERY_KIND: WorkspaceTab[] = [
  {
    kind: 'terminal',
    title: 'web1',
    layout: { kind: 'leaf', target: HOST, title: 'web1', sessionId: 's1' },
    focus: null,
    sidePanel: { open: true, follow: false, width: 333, pane: { target: HOST, path: null, showHidden: false, choose: false } },
  },
  {
    kind: 'files',
    title: 'Files',
    panes: [
      { target: null, path: '/home/me', showHidden: false, choose: false },
      { target: QUICK, path: '/srv', showHidden: true, choose: false },
    ],
  },
  { kind: 'dashboard', title: 'Dashboard: ops', dashboardId: 'd1' },
  { kind: 'sync', title: 'Folder sync' },
  { kind: 'fleet', title: 'Fleet runs' },
  { kind: 'placeholder', title: 'Dashboard: gone', reason: 'This dashboard no longer exists.', target: null, dashboardId: 'd9' },
];

describe('a layout of every kind of tab', () => {
  it('reports each tab as it stands', () => {
    openEveryKind();
    expect(layout.windowLayoutOf(terminal.tabsStore.getState(), true)).toEqual({ main: true, bounds: null, tabs: EVERY_KIND, active: 1 });
  });

  it('opens each tab again in another window', () => {
    const ids = EVERY_KIND.map((tab) => layout.openWorkspaceTab(tab));
    const tabs = terminal.tabsStore.getState().tabs;
    expect(tabs.map((t) => [t.kind ?? 'terminal', t.title])).toEqual([
      ['terminal', 'web1'],
      ['files', 'Files: This computer ⇄ root@10.0.0.9:2222'],
      ['dashboard', 'Dashboard: ops'],
      ['folder-sync', 'Folder sync'],
      ['fleet', 'Fleet runs'],
      ['workspacePlaceholder', 'Dashboard: gone'],
    ]);
    expect(ids.every((id) => typeof id === 'string')).toBe(true);
    const state = files.filesStore.getState();
    const panes = state.tabs[ids[1]!]!;
    expect(panes.map((p) => [p.target, p.initialPath])).toEqual([
      [null, '/home/me'],
      [QUICK, '/srv'],
    ]);
    expect(localStorage.getItem('qor.files.hidden.root@10.0.0.9:2222')).toBe('1');
    expect(state.side.s1).toMatchObject({ open: true, follow: false, width: 333, spec: { target: HOST, name: 'web1' } });
    expect(placeholders.placeholdersStore.getState().byTab[ids[5]!]).toEqual({ reason: 'This dashboard no longer exists.', target: null, dashboardId: 'd9' });
    // Reported again, the reopened window reads as the one it came from.
    const again = layout.windowLayoutOf(terminal.tabsStore.getState(), true).tabs;
    expect(again.map((t) => t.kind)).toEqual(EVERY_KIND.map((t) => t.kind));
    expect(again[1]).toMatchObject({ kind: 'files', panes: (EVERY_KIND[1] as Extract<WorkspaceTab, { kind: 'files' }>).panes });
  });

  it('opens a chooser for a files tab whose panes name nothing it can show', () => {
    const id = layout.openWorkspaceTab({ kind: 'files', title: 'Files', panes: [{ target: { kind: 'serial' } as never, path: '/', showHidden: false, choose: false }] });
    expect(files.filesStore.getState().tabs[id!]).toMatchObject([{ target: null, choosing: true }]);
  });

  it('sends a layout again after a report that failed', async () => {
    vi.useFakeTimers();
    try {
      failReports = true;
      const stop = store.reportLayouts('main', 100);
      await vi.advanceTimersByTimeAsync(0);
      failReports = false;
      // A change that leaves the layout as it was still sends it again.
      files.filesStore.setState({ removed: {} });
      await vi.advanceTimersByTimeAsync(150);
      stop();
      expect(sent.filter((r) => r.cmd === 'reportWindowLayout')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
