// @vitest-environment jsdom

// What the user sees where several features meet in one place of the main
// view: the terminal tab's menu and the "New tab" menu, the palette's
// entries, a tree node's menu, the host and group editors' sections, the
// notes marks on the tree's rows, and the clips pane beside the tabs. Every feature's
// register.ts is loaded, as the main view loads them.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { Account, Tree } from './base/api/types';
import type { MenuItem } from './base/ui/menu';
import { FakeBridge, settle } from './test/fake_bridge';
import { sessionInfo } from './test/session_info';
import type { SessionInfo, TabEntry } from './terminal/types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
// Two saved workspaces, the second the one used last.
const WORKSPACES = [
  { id: 'w-ops', name: 'Ops', automatic: false, windows: [{ main: true, bounds: null, tabs: [], active: null }], createdAt: 1, updatedAt: Date.UTC(2026, 0, 5, 9, 30) },
  { id: 'w-last', name: 'Last session', automatic: true, windows: [{ main: true, bounds: null, tabs: [], active: null }], createdAt: 1, updatedAt: 2 },
];

const sent = bridge.answerApi((req) => {
  if (req.cmd === 'listWorkspaces') return { kind: 'workspaces', value: WORKSPACES };
  if (req.cmd === 'getWorkspaceSettings') return { kind: 'workspaceSettings', value: { reopenAtLaunch: false, saveOnQuit: true, lastId: 'w-last' } };
  if (req.cmd === 'saveWorkspace') return { kind: 'workspace', value: { ...WORKSPACES[0], id: 'w-new', name: req.name } };
  if (req.cmd === 'openWorkspace') return { kind: 'openedWorkspace', value: { workspace: WORKSPACES.find((w) => w.id === req.id), sessions: [], notices: [] } };
  if (req.cmd === 'setSessionLogActive') {
    const info = tabs.tabsStore.getState().sessions[String(req.sessionId)]!;
    return { kind: 'session', value: { ...info, logging: req.active } };
  }
  return { kind: 'unit' };
});

let tabMenu: typeof import('./terminal/tab_menu');
let tabs: typeof import('./terminal/tabs_store');
let paneState: typeof import('./terminal/pane_state');
let core: typeof import('./base/core_data');
let accounts: typeof import('./base/accounts');
let menu: typeof import('./base/ui/menu');
let ui: typeof import('./base/ui_store');
let clips: typeof import('./clips/clips_store');
let sidePanel: typeof import('./files/side_panel');
let filesStore: typeof import('./files/sftp_store').filesStore;
let forwards: typeof import('./forwards/forwards_store');
let palette: typeof import('./palette/palette');
let notes: typeof import('./notes/notes_store');

const GROUP = 'g-prod';
// web1 has a login of its own besides the default one; db1 only the default.
const WEB1 = 'h-web1';
const DB1 = 'h-db1';

function tree(): Tree {
  return {
    groups: [{ id: GROUP, name: 'Production', parentId: null, sortOrder: 0, notes: 'Change window: Sundays' }],
    hosts: [
      { id: WEB1, name: 'web1', address: 'web1.lan', port: 22, groupId: GROUP, sortOrder: 0, notes: 'Backups run at 02:00\nfrom cron' },
      { id: DB1, name: 'db1', address: 'db1.lan', port: 22, groupId: GROUP, sortOrder: 1, notes: null },
    ],
  } as unknown as Tree;
}

const WEB1_ADMIN: Account = { id: 'a-admin', owner: { kind: 'host', id: WEB1 }, label: 'Admin', username: 'root', credentialId: null, role: 'admin', sortOrder: 0 };

function openSessions(...infos: SessionInfo[]) {
  for (const info of infos) tabs.tabsStore.setSession(info);
}

function addTab(tab: TabEntry): TabEntry {
  tabs.tabsStore.addTab(tab);
  return tabs.tabsStore.getState().tabs.find((t) => t.sessionId === tab.sessionId)!;
}

// A menu as the user reads it: each entry's label with its shortcut, "—"
// for a separator.
const shown = (items: MenuItem[]) => items.map((i) => (i === 'separator' ? '—' : i.hint ? `${i.label} [${i.hint}]` : i.label));

function select(items: MenuItem[], label: string) {
  const entry = items.find((i) => i !== 'separator' && i.label === label);
  if (!entry || entry === 'separator') throw new Error(`no entry ${label} in ${shown(items).join(', ')}`);
  entry.onSelect();
}

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  await import('./main_view_features');
  tabMenu = await import('./terminal/tab_menu');
  tabs = await import('./terminal/tabs_store');
  paneState = await import('./terminal/pane_state');
  core = await import('./base/core_data');
  accounts = await import('./base/accounts');
  menu = await import('./base/ui/menu');
  ui = await import('./base/ui_store');
  clips = await import('./clips/clips_store');
  sidePanel = await import('./files/side_panel');
  ({ filesStore } = await import('./files/sftp_store'));
  forwards = await import('./forwards/forwards_store');
  palette = await import('./palette/palette');
  notes = await import('./notes/notes_store');
  (await import('./base/api/env')).setEnv({
    os: 'linux',
    version: '1',
    windowLabel: 'main',
    isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: false, windowPositions: false },
  });
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  tabs.tabsStore.setState(tabs.initialTabsState());
  paneState.highlightToggleStore.setState({ off: {} });
  filesStore.setState({ side: {} });
  clips.clipsStore.setState({ paneOpen: false });
  core.coreDataStore.setState({ tree: tree() });
  accounts.accountsStore.setState({ list: [WEB1_ADMIN], loaded: true });
  menu.menuStore.setState({ menu: null });
  forwards.forwardsStore.setState({ dialogHostId: null });
  palette.paletteStore.setState({ open: false, shortcutsOpen: false });
  notes.notesStore.setState({ dialog: null, open: false, dirty: new Map() });
});

describe("a terminal tab's menu", () => {
  const split = (focus: string): Pick<TabEntry, 'layout' | 'focus'> => ({
    layout: { kind: 'split', id: 'sp', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 's1' }, b: { kind: 'leaf', session: 's2' } },
    focus,
  });

  it.each<[string, () => TabEntry, string[]]>([
    [
      'a quick connection',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: null }));
        return addTab({ sessionId: 's1', title: 'root@10.0.0.9' });
      },
      ['Duplicate', 'Split right [Ctrl+Shift+D]', 'Split down [Ctrl+Shift+Alt+D]', 'Reconnect', 'Turn highlighting off', 'Open SFTP side panel', 'Show notes [Ctrl+Shift+N]', 'Show clips pane [Ctrl+Shift+B]', 'Size window to grid…', '—', 'Close'],
    ],
    [
      'a saved host with one login',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: DB1 }));
        return addTab({ sessionId: 's1', title: 'db1' });
      },
      [
        'Duplicate', 'Split right [Ctrl+Shift+D]', 'Split down [Ctrl+Shift+Alt+D]', 'Reconnect', 'Turn highlighting off', 'Open SFTP side panel', 'Show notes [Ctrl+Shift+N]', 'Host metrics…',
        'Port forwards…', 'Host activity…', 'Start session log', 'Show clips pane [Ctrl+Shift+B]', 'Size window to grid…', '—', 'Close',
      ],
    ],
    [
      'a saved host with two logins, logging, highlighting off, side panel, notes and clips pane open',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: WEB1, logging: true }));
        const tab = addTab({ sessionId: 's1', title: 'web1' });
        paneState.toggleHighlighting('s1');
        sidePanel.toggleSidePanel('s1');
        notes.notesStore.setState({ open: true });
        clips.clipsStore.setState({ paneOpen: true });
        return tab;
      },
      [
        'Duplicate', 'Split right [Ctrl+Shift+D]', 'Split down [Ctrl+Shift+Alt+D]', 'Reconnect', 'Connect as…', 'Turn highlighting on', 'Close SFTP side panel', 'Hide notes [Ctrl+Shift+N]',
        'Host metrics…', 'Port forwards…', 'Host activity…', 'Pause session log', 'Hide clips pane [Ctrl+Shift+B]', 'Size window to grid…', '—', 'Close',
      ],
    ],
    [
      'a split tab, its second pane focused',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: DB1 }), sessionInfo({ id: 's2', hostId: WEB1 }));
        return addTab({ sessionId: 's1', title: 'db1', ...split('s2') });
      },
      [
        'Duplicate', 'Split right [Ctrl+Shift+D]', 'Split down [Ctrl+Shift+Alt+D]', 'Reconnect pane', 'Connect as…', 'Turn highlighting off (pane)',
        'Open SFTP side panel', 'Show notes [Ctrl+Shift+N]', 'Host metrics…', 'Port forwards…', 'Host activity…', 'Start session log (pane)', 'Show clips pane [Ctrl+Shift+B]', 'Size window to grid…', '—',
        'Close pane [Ctrl+Shift+W]', 'Close tab',
      ],
    ],
    [
      'a split tab of quick connections',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: null }), sessionInfo({ id: 's2', hostId: null }));
        return addTab({ sessionId: 's1', title: 'root@10.0.0.9', ...split('s1') });
      },
      [
        'Duplicate', 'Split right [Ctrl+Shift+D]', 'Split down [Ctrl+Shift+Alt+D]', 'Reconnect pane', 'Turn highlighting off (pane)', 'Open SFTP side panel', 'Show notes [Ctrl+Shift+N]',
        'Show clips pane [Ctrl+Shift+B]', 'Size window to grid…', '—', 'Close pane [Ctrl+Shift+W]', 'Close tab',
      ],
    ],
    ['a file browser', () => addTab({ sessionId: 'f1', kind: 'files', title: 'Files' }), ['Duplicate', '—', 'Close']],
  ])('for %s', (_case, arrange, expected) => {
    const tab = arrange();
    expect(shown(tabMenu.tabMenuItems(tab))).toEqual(expected);
  });

  it("acts on the focused pane's session and host, and on the tab for its side panel", async () => {
    openSessions(sessionInfo({ id: 's1', hostId: DB1 }), sessionInfo({ id: 's2', hostId: WEB1 }));
    const tab = addTab({ sessionId: 's1', title: 'db1', ...split('s2') });
    const items = tabMenu.tabMenuItems(tab);

    select(items, 'Connect as…');
    const followUp = menu.menuStore.getState().menu;
    expect([followUp?.label, followUp && shown(followUp.items)]).toEqual([
      'Connect to web1 as',
      ["Default · username asked when connecting [The host's own login]", 'Admin · root (admin)'],
    ]);

    select(items, 'Open SFTP side panel');
    expect([sidePanel.sidePanelOpen('s1'), sidePanel.sidePanelOpen('s2')]).toEqual([true, false]);

    select(items, 'Start session log (pane)');
    await settle();
    expect(sent.filter((r) => r.cmd === 'setSessionLogActive')).toEqual([{ cmd: 'setSessionLogActive', sessionId: 's2', active: true }]);

    select(items, 'Host metrics…');
    expect((await import('./metrics/metrics_store')).metricsStore.getState().detailHostId).toBe(WEB1);

    select(items, 'Port forwards…');
    expect(forwards.forwardsStore.getState().dialogHostId).toBe(WEB1);

    select(items, 'Host activity…');
    expect(tabs.tabsStore.getState().activeId).toBe('activity-log');
    expect((await import('./activity/activity_store')).activityStore.getState().hostId).toBe(WEB1);

    select(items, 'Show clips pane');
    expect(clips.clipsStore.getState().paneOpen).toBe(true);

    select(items, 'Show notes');
    expect(notes.notesStore.getState().open).toBe(true);
    select(tabMenu.tabMenuItems(tab), 'Hide notes');
    await settle();
    expect(notes.notesStore.getState().open).toBe(false);
  });
});

describe('the notes panel beside a terminal tab', () => {
  let root: Root;
  let container: HTMLElement;
  let panel: typeof import('./notes/notes_panel');
  let dialogs: typeof import('./base/ui/dialogs');

  beforeAll(async () => {
    panel = await import('./notes/notes_panel');
    dialogs = await import('./base/ui/dialogs');
  });
  beforeEach(() => {
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    ui.uiStore.setState({ choice: null });
  });

  const ctrlShiftN = () => new KeyboardEvent('keydown', { key: 'N', ctrlKey: true, shiftKey: true });
  const toggleEntry = () => palette.collectItems().find((i) => i.id === 'notes.panel');

  it.each<[string, () => void, string, string[]]>([
    [
      'a saved host in a group',
      () => (openSessions(sessionInfo({ id: 's1', hostId: WEB1 })), addTab({ sessionId: 's1', title: 'web1' })),
      'Notes · web1',
      ['Backups run at 02:00', 'Group Production', 'Change window: Sundays'],
    ],
    [
      'a quick connection',
      () => (openSessions(sessionInfo({ id: 's1', hostId: null })), addTab({ sessionId: 's1', title: 'root@10.0.0.9' })),
      'Notes',
      ['This session is not a saved host, so it has no notes. Save it as a host to keep notes for it.'],
    ],
  ])('shows, for %s, its head and notes once opened', async (_case, arrange, head, texts) => {
    arrange();
    await act(async () => root.render(<panel.NotesSidePanel tabId="s1" visible />));
    expect(container.querySelector('.notes-side')).toBeNull();
    await act(async () => toggleEntry()!.run());
    expect(container.querySelector('.notes-side-head strong')?.textContent).toBe(head);
    for (const text of texts) expect(container.querySelector('.notes-side-body')?.textContent).toContain(text);
    expect(localStorage.getItem('qor.notes.open')).toBe('true');
    const close = container.querySelector<HTMLButtonElement>('button[aria-label="Close notes panel"]')!;
    expect(close.title).toBe('Close notes panel (Ctrl+Shift+N)');
    await act(async () => close.click());
    expect(container.querySelector('.notes-side')).toBeNull();
    expect(localStorage.getItem('qor.notes.open')).toBe('false');
  });

  it.each<[string, () => void, boolean]>([
    ['a terminal tab', () => (openSessions(sessionInfo({ id: 's1', hostId: DB1 })), addTab({ sessionId: 's1', title: 'db1' })), true],
    ['a file browser tab', () => addTab({ sessionId: 'f1', kind: 'files', title: 'Files' }), false],
    ['no tab', () => undefined, false],
  ])('toggles with Ctrl+Shift+N and the palette only on %s', async (_case, arrange, offered) => {
    arrange();
    expect(toggleEntry()?.title ?? null).toBe(offered ? 'Show notes' : null);
    expect(panel.handleNotesKey(ctrlShiftN())).toBe(offered);
    await settle();
    expect(notes.notesStore.getState().open).toBe(offered);
    if (offered) {
      expect(toggleEntry()).toMatchObject({ title: 'Hide notes', group: 'Terminal', shortcut: 'Ctrl+Shift+N' });
      expect(panel.handleNotesKey(ctrlShiftN())).toBe(true);
      await settle();
      expect(notes.notesStore.getState().open).toBe(false);
    }
  });

  // Notes… of the tree and the palette, run with these tabs open: where it
  // lands (the panel, or the dialog of the node), which tab is then active
  // and which pane of it has the focus.
  const splitOf = (a: string, b: string, focus: string): Pick<TabEntry, 'layout' | 'focus'> => ({
    layout: { kind: 'split', id: 'sp', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: a }, b: { kind: 'leaf', session: b } },
    focus,
  });
  it.each<[string, () => void, string, 'panel' | 'dialog', string | null, string | null]>([
    ["a host whose terminal tab is active", () => (openSessions(sessionInfo({ id: 's1', hostId: WEB1 })), addTab({ sessionId: 's1', title: 'web1' })), `host.notes:${WEB1}`, 'panel', 's1', 's1'],
    [
      'a host whose terminal tab is not active',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: WEB1 }), sessionInfo({ id: 's2', hostId: DB1 }));
        addTab({ sessionId: 's1', title: 'web1' });
        addTab({ sessionId: 's2', title: 'db1' });
      },
      `host.notes:${WEB1}`, 'panel', 's1', 's1',
    ],
    [
      'a host in the unfocused pane of a split tab',
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: DB1 }), sessionInfo({ id: 's2', hostId: WEB1 }), sessionInfo({ id: 's3', hostId: null }));
        addTab({ sessionId: 's1', title: 'db1', ...splitOf('s1', 's2', 's1') });
        addTab({ sessionId: 's3', title: 'root@10.0.0.9' });
      },
      `host.notes:${WEB1}`, 'panel', 's1', 's2',
    ],
    ['a host with only a file browser tab', () => addTab({ sessionId: 'f1', kind: 'files', title: 'Files' }), `host.notes:${WEB1}`, 'dialog', 'f1', null],
    ['a host with no terminal of its own', () => (openSessions(sessionInfo({ id: 's1', hostId: WEB1 })), addTab({ sessionId: 's1', title: 'web1' })), `host.notes:${DB1}`, 'dialog', 's1', 's1'],
    ['a group, even with its host in the active tab', () => (openSessions(sessionInfo({ id: 's1', hostId: WEB1 })), addTab({ sessionId: 's1', title: 'web1' })), `group.notes:${GROUP}`, 'dialog', 's1', 's1'],
  ])('opens Notes… for %s in the right place', (_case, arrange, id, place, active, focused) => {
    arrange();
    palette.collectItems().find((i) => i.id === id)!.run();
    const state = notes.notesStore.getState();
    const node = id.startsWith('group.') ? { kind: 'group', id: GROUP } : { kind: 'host', id: id.slice(id.indexOf(':') + 1) };
    expect([state.open, state.dialog]).toEqual(place === 'panel' ? [true, null] : [false, node]);
    if (place === 'panel') expect(localStorage.getItem('qor.notes.open')).toBe('true');
    const now = tabs.tabsStore.getState();
    const tab = now.tabs.find((t) => t.sessionId === now.activeId);
    expect([now.activeId, tab && !tab.kind ? tabs.focusedSession(tab) : null]).toEqual([active, focused]);
  });

  it('asks before closing over an unsaved edit, and stays open when the user keeps editing', async () => {
    openSessions(sessionInfo({ id: 's1', hostId: WEB1 }));
    addTab({ sessionId: 's1', title: 'web1' });
    notes.notesStore.setState({ open: true });
    notes.setDirty('panel:s1:host:h-web1', { kind: 'host', id: WEB1 });
    // An unsaved edit in the dialog is not the panel's to ask about.
    notes.setDirty('dialog:host:h-db1', { kind: 'host', id: DB1 });
    expect(panel.handleNotesKey(ctrlShiftN())).toBe(true);
    await settle();
    expect(ui.uiStore.getState().choice).toMatchObject({
      title: 'Discard note changes?',
      message: 'The note for web1 has changes that are not saved. Discard them?',
    });
    act(() => dialogs.answerChoice(false));
    await settle();
    expect(notes.notesStore.getState().open).toBe(true);
    expect(panel.handleNotesKey(ctrlShiftN())).toBe(true);
    await settle();
    act(() => dialogs.answerChoice(true));
    await settle();
    expect(notes.notesStore.getState().open).toBe(false);
  });
});

describe('the "New tab" menu', () => {
  it('offers a host, a file browser, folder sync, then the palette and the shortcuts', () => {
    const items = tabMenu.newTabMenuItems();
    expect(shown(items)).toEqual([
      'Connect to a host…', 'New dual-pane file browser', 'Folder sync', 'Activity log', 'Fleet runs', 'Host updates',
      '—', 'Workspaces…', '—', 'Command palette…', 'Keyboard shortcuts',
    ]);

    const ticks = ui.uiStore.getState().searchFocusTick;
    select(items, 'Connect to a host…');
    expect(ui.uiStore.getState().searchFocusTick).toBe(ticks + 1);

    select(items, 'New dual-pane file browser');
    expect(tabs.tabsStore.getState().tabs.map((t) => t.kind)).toEqual(['files']);

    select(items, 'Folder sync');
    expect(tabs.tabsStore.getState().tabs.map((t) => t.kind)).toEqual(['files', 'folder-sync']);
    expect(tabs.tabsStore.getState().activeId).toBe('folder-sync');

    select(items, 'Command palette…');
    select(items, 'Keyboard shortcuts');
    expect(palette.paletteStore.getState()).toMatchObject({ open: true, shortcutsOpen: true });
  });
});

describe('the command palette', () => {
  const titles = () => palette.collectItems().map((i) => `${i.group}: ${i.title}`);

  // A command said of each host and group ("Sync a folder with web1…")
  // ranks after the view or action that its words name on their own.
  it.each([
    ['discover', 'app.discover'],
    ['sync', 'view.sync'],
  ])('finds "%s" as %s first, before the same words said of each host', async (text, id) => {
    const { rank } = await import('./palette/matcher');
    const many = tree();
    many.groups.push({ id: 'g-csv', name: 'CSV', parentId: null, sortOrder: 1 } as never);
    for (let i = 0; i < 20; i++)
      many.hosts.push({ id: `h-${i}`, name: `db${i}`, address: `db${i}.lan`, port: 22, groupId: 'g-csv', sortOrder: i } as never);
    core.coreDataStore.setState({ tree: many });
    expect(rank(palette.collectItems(), text, [])[0]?.item.id).toBe(id);
  });

  // Each entry's id, group and title, as recent lists and the features'
  // own entry points name them.
  const COMMANDS: Array<[string, string, string]> = [
    ['app.generateKey', 'Security', 'Generate SSH key…'],
    ['app.discover', 'Hosts', 'Discover hosts on the network…'],
    ['app.fleetRun', 'Fleet', 'Run a command on several hosts…'],
    ['app.checkAllUpdates', 'Host updates', 'Check all hosts for updates now'],
    ['app.newSyncPair', 'Folder sync', 'New folder sync pair…'],
    ['app.importHosts', 'Data', 'Import hosts (PuTTY, CSV, OpenSSH)…'],
    ['view.dualPane', 'Views', 'New dual-pane file browser'],
    ['view.sync', 'Views', 'Folder sync'],
    ['view.activity', 'Views', 'Activity log'],
    ['view.fleet', 'Views', 'Fleet runs'],
    ['view.updates', 'Views', 'Host updates'],
    ['workspace.dialog', 'Workspaces', 'Workspaces…'],
    ['workspace.save', 'Workspaces', 'Save current layout as a workspace…'],
    ['workspace.openLast', 'Workspaces', 'Open last workspace'],
  ];
  // Every entry for the host db1 and for the group Production.
  const NODE_ENTRIES: Array<[string, string, string]> = [
    [`host.connect:${DB1}`, 'Hosts', 'Connect to db1'],
    [`host.sftp:${DB1}`, 'Hosts', 'Open SFTP on db1'],
    [`host.forwards:${DB1}`, 'Hosts', 'Port forwards for db1…'],
    [`host.metrics:${DB1}`, 'Hosts', 'Metrics for db1…'],
    [`host.refresh:${DB1}`, 'Hosts', 'Refresh metrics for db1 now'],
    [`host.activity:${DB1}`, 'Hosts', 'Activity for db1…'],
    [`host.notes:${DB1}`, 'Hosts', 'Notes for db1…'],
    [`host.installKey:${DB1}`, 'Hosts', 'Install SSH key on db1…'],
    [`host.passwordOff:${DB1}`, 'Hosts', 'Turn off password login on db1…'],
    [`host.admin:${DB1}`, 'Hosts', 'Set up admin account on db1…'],
    [`host.run:${DB1}`, 'Hosts', 'Run command on db1…'],
    [`host.updates:${DB1}`, 'Hosts', 'Updates for db1…'],
    [`host.dashboard:${DB1}`, 'Hosts', 'Add db1 to a dashboard…'],
    [`host.sync:${DB1}`, 'Hosts', 'Sync a folder with db1…'],
    [`host.sessionLogging:${DB1}`, 'Hosts', 'Session logging for db1…'],
    [`host.edit:${DB1}`, 'Hosts', 'Edit db1…'],
    [`host.duplicate:${DB1}`, 'Hosts', 'Duplicate db1'],
    [`host.delete:${DB1}`, 'Hosts', 'Delete db1…'],
    [`group.newHost:${GROUP}`, 'Groups', 'New host in Production…'],
    [`group.newGroup:${GROUP}`, 'Groups', 'New subgroup in Production…'],
    [`group.edit:${GROUP}`, 'Groups', 'Edit group Production…'],
    [`group.notes:${GROUP}`, 'Groups', 'Notes for group Production…'],
    [`group.sessionLogging:${GROUP}`, 'Groups', 'Session logging for group Production…'],
    [`group.dashboard:${GROUP}`, 'Groups', 'Add group Production to a dashboard…'],
    [`group.installKey:${GROUP}`, 'Groups', 'Install SSH key on group Production…'],
    [`group.admin:${GROUP}`, 'Groups', 'Set up admin account on group Production…'],
    [`group.discover:${GROUP}`, 'Groups', 'Discover hosts in Production…'],
    [`group.run:${GROUP}`, 'Groups', 'Run command on group Production…'],
    [`group.updates:${GROUP}`, 'Groups', 'Updates for group Production…'],
    [`group.delete:${GROUP}`, 'Groups', 'Delete group Production…'],
  ];
  const entry = (id: string) => {
    const item = palette.collectItems().find((i) => i.id === id);
    return item ? [item.id, item.group, item.title] : `no entry ${id}`;
  };

  it.each(COMMANDS)('offers %s in %s as %s', (id, group, title) => {
    expect(entry(id)).toEqual([id, group, title]);
  });

  it('offers exactly these entries for a host and for a group', () => {
    const own = palette
      .collectItems()
      .filter((i) => i.id.endsWith(`:${DB1}`) || i.id.endsWith(`:${GROUP}`))
      .map((i) => [i.id, i.group, i.title]);
    const byId = (a: string[], b: string[]) => a[0]!.localeCompare(b[0]!);
    expect(own.sort(byId)).toEqual([...NODE_ENTRIES].sort(byId));
  });

  it('offers the tunnels drawer only while a forward runs, and running it shows or hides the drawer', () => {
    forwards.forwardsStore.setState({ active: [], drawerOpen: false });
    expect(entry('app.tunnels')).toBe('no entry app.tunnels');
    forwards.forwardsStore.setState({ active: [{ forwardId: 'f1', hostId: DB1 } as never] });
    expect(entry('app.tunnels')).toEqual(['app.tunnels', 'Hosts', 'Show or hide running tunnels']);
    palette.collectItems().find((i) => i.id === 'app.tunnels')!.run();
    expect(forwards.forwardsStore.getState().drawerOpen).toBe(true);
    palette.collectItems().find((i) => i.id === 'app.tunnels')!.run();
    expect(forwards.forwardsStore.getState().drawerOpen).toBe(false);
    forwards.forwardsStore.setState({ active: [] });
  });

  it('offers the admin setup per host and per group only, never for every host at once', () => {
    const admin = palette
      .collectItems()
      .filter((i) => i.title.startsWith('Set up admin account'))
      .map((i) => i.id)
      .sort();
    expect(admin).toEqual([`group.admin:${GROUP}`, `host.admin:${DB1}`, `host.admin:${WEB1}`]);
  });

  it('offers the data, folder-sync and workspace commands, pausing or resuming by the switch', async () => {
    const sync = await import('./sync/sync_store');
    const settings = core.coreDataStore.getState().settings;
    expect(titles()).toEqual(
      expect.arrayContaining([
        'Data: Back up (export) everything…',
        'Data: Restore or import from a backup…',
        'Data: Import hosts (PuTTY, CSV, OpenSSH)…',
        'Views: Folder sync',
        'Folder sync: New folder sync pair…',
        'Workspaces: Workspaces…',
        'Workspaces: Open last workspace',
      ]),
    );
    // No pair: nothing to pause.
    sync.syncStore.setState({ pairs: [] });
    expect(titles().filter((t) => t.includes('syncing'))).toEqual([]);
    sync.syncStore.setState({ pairs: [{ id: 'p1' } as never] });
    expect(titles().filter((t) => t.includes('syncing'))).toEqual(['Folder sync: Pause all folder syncing']);
    core.coreDataStore.setState({ settings: { ...settings!, syncPaused: true } });
    expect(titles().filter((t) => t.includes('syncing'))).toEqual(['Folder sync: Resume folder syncing']);
    core.coreDataStore.setState({ settings });
    sync.syncStore.setState({ pairs: [] });

    palette.collectItems().find((i) => i.title === 'New folder sync pair…')!.run();
    expect(tabs.tabsStore.getState().activeId).toBe('folder-sync');
    expect(sync.syncStore.getState().editing).toMatchObject({ hostId: WEB1, name: '' });
    sync.editPair(null);
  });
});

describe("the palette's entries for the active tab", () => {
  const OWN = ['tab.metrics', 'tab.forwards', 'tab.activity', 'tab.moveToWindow'];
  const offered = () => palette.collectItems().map((i) => i.id).filter((id) => OWN.includes(id)).sort();
  let envModule: typeof import('./base/api/env');
  let windows: (several: boolean) => void;

  beforeAll(async () => {
    await (await import('./base/api/platform')).initPlatform();
    envModule = await import('./base/api/env');
    const info = envModule.env();
    windows = (several) => envModule.setEnv({ ...info, capabilities: { ...info.capabilities, multiWindow: several } });
  });
  afterEach(() => windows(false));

  it.each<[string, boolean, () => void, string[]]>([
    ['no tab, several windows', true, () => undefined, []],
    ['a saved host, one window', false, () => (openSessions(sessionInfo({ id: 's1', hostId: DB1 })), addTab({ sessionId: 's1', title: 'db1' })), ['tab.activity', 'tab.forwards', 'tab.metrics']],
    ['a quick connection, several windows', true, () => (openSessions(sessionInfo({ id: 's1', hostId: null })), addTab({ sessionId: 's1', title: 'root@10.0.0.9' })), ['tab.moveToWindow']],
    ['a file browser, several windows', true, () => addTab({ sessionId: 'f1', kind: 'files', title: 'Files' }), ['tab.moveToWindow']],
    [
      'a split tab whose focused pane is a saved host, several windows',
      true,
      () => {
        openSessions(sessionInfo({ id: 's1', hostId: null }), sessionInfo({ id: 's2', hostId: WEB1 }));
        addTab({ sessionId: 's1', title: 'root@10.0.0.9', layout: { kind: 'split', id: 'sp', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 's1' }, b: { kind: 'leaf', session: 's2' } }, focus: 's2' });
      },
      ['tab.activity', 'tab.forwards', 'tab.metrics', 'tab.moveToWindow'],
    ],
  ])('for %s', (_case, several, arrange, expected) => {
    windows(several);
    arrange();
    expect(offered()).toEqual(expected);
  });

  // The SFTP side panel's toggle: offered for an active terminal tab only,
  // and acting on that tab, not on the tab of the focused pane's session.
  it.each<[string, () => void, string | null]>([
    ['a terminal tab', () => (openSessions(sessionInfo({ id: 's1', hostId: DB1 })), addTab({ sessionId: 's1', title: 'db1' })), 's1'],
    [
      'a split tab, its second pane focused, beside another terminal tab',
      () => {
        openSessions(sessionInfo({ id: 's9', hostId: DB1 }), sessionInfo({ id: 's1', hostId: null }), sessionInfo({ id: 's2', hostId: WEB1 }));
        addTab({ sessionId: 's9', title: 'db1' });
        addTab({ sessionId: 's1', title: 'root@10.0.0.9', layout: { kind: 'split', id: 'sp', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 's1' }, b: { kind: 'leaf', session: 's2' } }, focus: 's2' });
      },
      's1',
    ],
    ['a file browser', () => addTab({ sessionId: 'f1', kind: 'files', title: 'Files' }), null],
    ['no tab', () => undefined, null],
  ])('offers the SFTP side panel toggle for %s', (_case, arrange, tabId) => {
    arrange();
    const toggle = () => palette.collectItems().find((i) => i.id === 'files.sidePanel');
    if (tabId === null) {
      expect(toggle()).toBeUndefined();
      return;
    }
    expect(toggle()).toMatchObject({ title: 'Open SFTP side panel', group: 'Terminal', shortcut: 'Ctrl+Shift+E' });
    toggle()!.run();
    expect(Object.keys(filesStore.getState().side)).toEqual([tabId]);
    expect(sidePanel.sidePanelOpen(tabId)).toBe(true);
    expect(toggle()?.title).toBe('Close SFTP side panel');
    toggle()!.run();
    expect(sidePanel.sidePanelOpen(tabId)).toBe(false);
    expect(toggle()?.title).toBe('Open SFTP side panel');
  });

  const run = async (id: string) => {
    palette.collectItems().find((i) => i.id === id)!.run();
    await settle();
  };

  it("opens the focused pane's host's forwards, as the tab menu does", async () => {
    openSessions(sessionInfo({ id: 's1', hostId: DB1 }), sessionInfo({ id: 's2', hostId: WEB1 }));
    addTab({ sessionId: 's1', title: 'db1', layout: { kind: 'split', id: 'sp', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 's1' }, b: { kind: 'leaf', session: 's2' } }, focus: 's2' });
    expect(palette.collectItems().find((i) => i.id === 'tab.forwards')).toMatchObject({ title: 'Port forwards for this host…', group: 'Terminal' });
    await run('tab.forwards');
    expect(forwards.forwardsStore.getState().dialogHostId).toBe(WEB1);
  });

  it('moves the active tab to a new window with its sessions, or keeps it and says why', async () => {
    const toasts = await import('./base/ui/toasts');
    windows(true);
    openSessions(sessionInfo({ id: 's1', hostId: DB1 }), sessionInfo({ id: 's9', hostId: WEB1 }));
    addTab({ sessionId: 's9', title: 'web1' });
    addTab({ sessionId: 's1', title: 'db1' });
    expect(palette.collectItems().find((i) => i.id === 'tab.moveToWindow')).toMatchObject({ title: 'Move tab to a new window', group: 'Tabs' });

    bridge.answer('window_open_session', () => {
      throw 'no display';
    });
    await run('tab.moveToWindow');
    expect(tabs.tabsStore.getState().tabs.map((t) => t.sessionId)).toEqual(['s9', 's1']);
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toContain('Could not open a new window: no display');

    bridge.calls.splice(0);
    bridge.answer('window_open_session', () => 'session-1');
    await run('tab.moveToWindow');
    const opened = bridge.calls.filter((c) => c.command === 'window_open_session');
    expect(opened).toHaveLength(1);
    expect(opened[0]!.args.tab).toMatchObject({ kind: 'terminal', sessionId: 's1', title: 'db1' });
    expect(tabs.tabsStore.getState().tabs.map((t) => t.sessionId)).toEqual(['s9']);
    // The sessions go on in the other window.
    expect(tabs.tabsStore.getState().sessions.s1).toBeDefined();
  });
});

describe('Open SFTP in new window', () => {
  let envModule: typeof import('./base/api/env');
  let actions: typeof import('./tree/actions');
  let treeIndex: typeof import('./tree/tree_index');

  beforeAll(async () => {
    await (await import('./base/api/platform')).initPlatform();
    envModule = await import('./base/api/env');
    actions = await import('./tree/actions');
    treeIndex = await import('./tree/tree_index');
  });
  const windows = (several: boolean) => {
    const info = envModule.env();
    envModule.setEnv({ ...info, capabilities: { ...info.capabilities, multiWindow: several } });
  };
  afterEach(() => windows(false));
  const sftpEntries = () => {
    const index = treeIndex.buildTreeIndex(tree());
    return shown(actions.hostMenu(index.hosts.get(DB1)!, index)).filter((label) => label.startsWith('Open SFTP'));
  };
  const paletteEntry = () => palette.collectItems().find((i) => i.id === `host.sftpWindow:${DB1}`)?.title ?? null;

  it('is offered, in the host menu and the palette, only where there can be several windows', () => {
    expect([sftpEntries(), paletteEntry()]).toEqual([['Open SFTP'], null]);
    windows(true);
    expect([sftpEntries(), paletteEntry()]).toEqual([['Open SFTP', 'Open SFTP in new window'], 'Open SFTP on db1 in a new window']);
  });

  it("opens the host's files tab in a window of its own, leaving none here", async () => {
    windows(true);
    bridge.calls.splice(0);
    bridge.answer('window_open_session', () => 'session-2');
    const index = treeIndex.buildTreeIndex(tree());
    select(actions.hostMenu(index.hosts.get(DB1)!, index), 'Open SFTP in new window');
    await settle();
    const opened = bridge.calls.filter((c) => c.command === 'window_open_session');
    expect(opened).toHaveLength(1);
    expect(opened[0]!.args.tab).toMatchObject({ kind: 'files', title: 'Files: db1', panes: [{ target: { kind: 'host', hostId: DB1, accountId: null }, path: null }] });
    expect(tabs.tabsStore.getState().tabs).toEqual([]);
  });
});

describe("a tree node's menu", () => {
  const GRAFANA = { label: 'Grafana', url: 'https://grafana.lan/d/web1' };
  let actions: typeof import('./tree/actions');
  let treeIndex: typeof import('./tree/tree_index');

  beforeAll(async () => {
    actions = await import('./tree/actions');
    treeIndex = await import('./tree/tree_index');
  });

  it.each<[string, (t: Tree) => void, string[], string[]]>([
    [
      'a host on its own, one login, no notes or links',
      () => undefined,
      [DB1],
      [
        'Connect', 'Open SFTP', 'Port forwards…', 'Metrics…', 'Activity…', 'Notes… [None yet]', 'Session logging…', 'Install SSH key…', 'Turn off password login…',
        'Set up admin account…', 'Run command…', 'Updates…', 'Add to dashboard…', 'Sync a folder…', '—', 'Edit…', 'Duplicate', 'Delete…',
      ],
    ],
    [
      'a host in a selection of two, with two logins, a service link and password login off',
      (t) => Object.assign(t.hosts[0]!, { serviceLinks: [GRAFANA], passwordLoginOffAt: 1 }),
      [WEB1, DB1],
      [
        'Connect selected (2)', 'Connect', 'Connect as…', 'Open SFTP', 'Port forwards…', 'Metrics…', 'Activity…', 'Notes…', 'Session logging…',
        'Install SSH key on selected (2)…', 'Turn password login back on…', 'Set up admin account on selected (2)…', 'Run command on selected (2)…', 'Updates for selected (2)…',
        'Add selected (2) to dashboard…', 'Sync a folder…', '—', `Open Grafana [${GRAFANA.url}]`, '—', 'Edit…', 'Duplicate', 'Delete…',
      ],
    ],
  ])('for %s', (_case, change, selected, expected) => {
    const t = tree();
    change(t);
    core.coreDataStore.setState({ tree: t });
    const index = treeIndex.buildTreeIndex(t);
    const host = index.hosts.get(selected[0]!)!;
    expect(shown(actions.hostMenu(host, index, selected.map((id) => index.hosts.get(id)!)))).toEqual(expected);
  });

  it('for a group', () => {
    const index = treeIndex.buildTreeIndex(tree());
    expect(shown(actions.groupMenu(index, index.groups.get(GROUP)!))).toEqual([
      'New host here…', 'New subgroup…', 'Edit group…', 'Notes…', 'Session logging…', 'Add group to dashboard…', 'Install SSH key…', 'Set up admin account…',
      'Run command…', 'Discover hosts here…', 'Updates…', '—', 'Delete group…',
    ]);
  });
});

describe("a group's entries for its hosts", () => {
  // web1 sits in a subgroup of Production, beside Production's own db1;
  // Empty has a subgroup but no host anywhere below it.
  const nested = (): Tree => {
    const t = tree();
    t.groups.push(
      { id: 'g-web', name: 'Web', parentId: GROUP, sortOrder: 0 } as Tree['groups'][number],
      { id: 'g-empty', name: 'Empty', parentId: null, sortOrder: 1 } as Tree['groups'][number],
      { id: 'g-empty-sub', name: 'Still empty', parentId: 'g-empty', sortOrder: 0 } as Tree['groups'][number],
    );
    t.hosts[0]!.groupId = 'g-web';
    return t;
  };
  let actions: typeof import('./tree/actions');
  let treeIndex: typeof import('./tree/tree_index');
  let toasts: typeof import('./base/ui/toasts');
  let keys: typeof import('./keys/keys_store');
  let admin: typeof import('./admin/admin_store');
  let fleet: typeof import('./fleet/fleet_store');

  beforeAll(async () => {
    actions = await import('./tree/actions');
    treeIndex = await import('./tree/tree_index');
    toasts = await import('./base/ui/toasts');
    keys = await import('./keys/keys_store');
    admin = await import('./admin/admin_store');
    fleet = await import('./fleet/fleet_store');
  });
  beforeEach(() => {
    core.coreDataStore.setState({ tree: nested() });
    toasts.toastStore.setState({ toasts: [] });
    keys.keysStore.setState({ deploy: null });
    admin.closeAdminSetup();
    fleet.fleetStore.setState({ dialog: null });
  });

  const chosen: Array<[string, () => unknown]> = [
    ['Install SSH key…', () => keys.keysStore.getState().deploy?.hostIds ?? null],
    ['Set up admin account…', () => admin.adminStore.getState().hostIds],
    ['Run command…', () => fleet.fleetStore.getState().dialog?.hostIds ?? null],
  ];

  it.each(chosen)('%s covers the hosts of the group and of its subgroups', (label, hostIds) => {
    const index = treeIndex.buildTreeIndex(nested());
    select(actions.groupMenu(index, index.groups.get(GROUP)!), label);
    expect(hostIds()).toEqual([DB1, WEB1]);
    // A subgroup's own menu reaches only its hosts.
    select(actions.groupMenu(index, index.groups.get('g-web')!), label);
    expect(hostIds()).toEqual([WEB1]);
    expect(toasts.toastStore.getState().toasts).toEqual([]);
  });

  it("opens the admin setup naming the group it was opened from, and no group for a host's own entry", async () => {
    const index = treeIndex.buildTreeIndex(nested());
    select(actions.groupMenu(index, index.groups.get(GROUP)!), 'Set up admin account…');
    expect(admin.adminStore.getState()).toMatchObject({ hostIds: [DB1, WEB1], groupName: 'Production' });
    const container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    try {
      const { AdminDialogHost } = await import('./admin/admin_dialog');
      await act(async () => root.render(<AdminDialogHost />));
      await act(async () => settle());
      expect(document.querySelector('.admin-intro')?.textContent).toBe(
        "Creates a user with its own SSH key and a sudo rule on Production (2 hosts), proves it with a new login, then adds it to the host's accounts. You see every command before it runs.",
      );
      act(() => admin.closeAdminSetup());
      act(() => select(actions.hostMenu(index.hosts.get(DB1)!, index), 'Set up admin account…'));
      expect(admin.adminStore.getState()).toMatchObject({ hostIds: [DB1], groupName: null });
      await act(async () => settle());
      expect(document.querySelector('.admin-intro')?.textContent).toContain('and a sudo rule on db1, proves it');
    } finally {
      act(() => root.unmount());
      container.remove();
    }
  });

  it.each(chosen)('%s on a group with no host below it says so and opens nothing', (label, hostIds) => {
    const index = treeIndex.buildTreeIndex(nested());
    select(actions.groupMenu(index, index.groups.get('g-empty')!), label);
    expect(hostIds()).toBeNull();
    expect(toasts.toastStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([['info', 'Empty has no hosts yet.']]);
  });
});

describe('the settings dialog', () => {
  // Each section with its tooltip (its first page's) and its pages' tabs, as
  // the navigation lists them.
  const SECTIONS: Array<[string, string, string[]]> = [
    ['Terminal', 'Clipboard, sudo and connection behaviour, colour profiles, highlighting rules and clips.', ['Behaviour', 'Profiles', 'Highlighting', 'Clips']],
    ['Credentials and keys', 'Saved passwords and keys, their health report and the host keys you trust.', ['Credentials', 'Health', 'Known hosts']],
    ['Files and sync', 'File transfer queue and conflict handling, and folder sync.', ['Transfers', 'Folder sync']],
    ['Monitoring and activity', 'Host metrics sampling, alerts, the status bar and how long the activity log is kept.', ['Monitoring', 'Activity log']],
    ['Workspaces and logs', 'Saved workspaces and session logging.', ['Workspaces and logs']],
    ['Security', 'App password, system keyring and locking.', ['Security']],
    ['Backup and import', 'Back up or restore the vault, and import hosts from OpenSSH, PuTTY, CSV or the network.', ['Backup', 'Import']],
    ['Window and notices', 'Window snapping, size to grid, and which short notices the app shows.', ['Window', 'Notices']],
    ['Updates', 'Update checks from Qorvane.', ['Updates']],
    ['About', 'Version, links to Qorvane and the feedback form.', ['About']],
  ];

  it('lists the ten sections in order, each with its tooltip and its pages as tabs', async () => {
    const pages = (await import('./base/main_view_slots')).listSettingsPages();
    const sections = [...new Set(pages.map((p) => p.section))].map((section) => {
      const own = pages.filter((p) => p.section === section);
      return [section, own[0]!.tooltip, own.map((p) => p.tab)];
    });
    expect(sections).toEqual(SECTIONS);
    // A section's pages stand together, so the navigation's first page of a
    // section is the one its tabs start with.
    const order = pages.map((p) => p.section);
    expect(order.filter((section, i) => i > 0 && order[i - 1] !== section && order.slice(0, i).includes(section))).toEqual([]);
  });
});

describe('the tree and the sessions area', () => {
  let root: Root;
  let container: HTMLElement;

  beforeEach(() => {
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });

  it.each<[string, () => void, string, string[]]>([
    ['the host wizard while adding', () => ui.uiStore.setState({ wizard: { mode: 'add', groupId: null } }), '.steps .step', ['1Connection', '2Authentication', '3Organisationoptional', '4Optionsoptional', '5Test & trust']],
    [
      'the host wizard while editing',
      () => ui.uiStore.setState({ wizard: { mode: 'edit', hostId: DB1 } }),
      '.steps .step',
      ['Connection', 'Authentication', 'Organisation', 'Options', 'Test & trust', 'Accounts', 'Updates'],
    ],
    ['the group dialog while adding', () => ui.uiStore.setState({ groupDialog: { mode: 'add', parentId: null } }), 'h3.section-title', ['Defaults for hosts in this group', 'Accounts']],
    [
      'the group dialog while editing',
      () => ui.uiStore.setState({ groupDialog: { mode: 'edit', groupId: GROUP } }),
      'h3.section-title',
      ['Defaults for hosts in this group', 'Accounts', 'Host updates'],
    ],
  ])('show the sections of %s', async (_case, open, selector, expected) => {
    const { HostWizardHost } = await import('./editors/host_wizard');
    const { GroupDialogHost } = await import('./editors/group_dialog');
    open();
    try {
      await act(async () =>
        root.render(
          <>
            <HostWizardHost />
            <GroupDialogHost />
          </>,
        ),
      );
      await act(settle);
      expect([...container.querySelectorAll(selector)].map((e) => e.textContent)).toEqual(expected);
    } finally {
      act(() => ui.uiStore.setState({ wizard: null, groupDialog: null }));
    }
  });

  it('show the sidebar head, the rail, the sections below the tree and the status bar with every entry in its place', async () => {
    await (await import('./base/api/platform')).initPlatform();
    const { MainView } = await import('./shell/main_view');
    const slots = await import('./base/main_view_slots');
    const labels = (selector: string) => [...container.querySelectorAll(`${selector} button`)].map((b) => b.getAttribute('aria-label') ?? b.textContent);
    await act(async () => root.render(<MainView />));
    await act(settle);
    expect(labels('.sidebar-head')).toEqual([
      'New group', 'New dual-pane file browser', 'Folder sync', 'Show or hide sidebar sections', 'Settings', 'Lock now', 'Collapse sidebar',
    ]);
    act(() => ui.setSidebarCollapsed(true));
    try {
      expect(labels('.rail')).toEqual([
        'Expand sidebar', 'Search hosts', 'Command palette', 'Add host', 'New dual-pane file browser', 'Dashboards', 'Folder sync', 'Workspaces',
        'Host updates: 0 host(s) with updates', 'Settings', 'Lock now',
      ]);
    } finally {
      act(() => ui.setSidebarCollapsed(false));
    }
    // Below the tree, each as the sections menu names it.
    expect(slots.sidebarSections.map((s) => s.key)).toEqual(['dashboards', 'workspaces', 'updates']);
    // Several show only while they have something to say, so the list is read whole.
    const views = await Promise.all([
      import('./metrics/status_footer').then((m) => m.MetricsFooter),
      import('./sync/sync_views').then((m) => m.SyncStatusBar),
      import('./forwards/tunnels_drawer').then((m) => m.TunnelsButton),
      import('./files/transfer_drawer').then((m) => m.TransfersButton),
      import('./clips/clips_button').then((m) => m.ClipsButton),
    ]);
    expect(slots.statusBarItems.map((s) => s.view)).toEqual(views);
  });

  it("show a node's first line of notes on its row, which opens its notes", async () => {
    const { TreeView } = await import('./tree');
    await act(async () => root.render(<TreeView search="" />));
    const marks = [...container.querySelectorAll<HTMLButtonElement>('.notes-mark')];
    expect(marks.map((m) => m.getAttribute('aria-label'))).toEqual(['Note: Change window: Sundays', 'Note: Backups run at 02:00']);
    act(() => marks[1]!.click());
    expect(notes.notesStore.getState().dialog).toEqual({ kind: 'host', id: WEB1 });
  });

  it('show the workspaces dialog from the New tab menu, each workspace with its tags, opening one closes it', async () => {
    const { WorkspacesDialogHost } = await import('./workspaces/workspaces_views');
    const workspaces = (await import('./workspaces/workspaces_store')).workspacesStore;
    await act(async () => root.render(<WorkspacesDialogHost />));
    expect(container.textContent).toBe('');
    await act(async () => select(tabMenu.newTabMenuItems(), 'Workspaces…'));
    await act(async () => settle());
    const items = [...container.querySelectorAll('.workspace-item')];
    // By name, the automatic one tagged, the last used one tagged.
    expect(items.map((i) => [...i.querySelectorAll('.chip, .row-name')].map((e) => e.textContent))).toEqual([
      ['Last session', 'Remembered at quit', 'Last used'],
      ['Ops'],
    ]);
    expect(items[1]!.textContent).toContain('1 window, 0 tabs · saved ');
    // This window system does not let the program place windows.
    expect(container.textContent).toContain('Under Wayland windows reopen at their saved sizes, and the desktop decides where they go.');
    sent.splice(0);
    await act(async () => [...items[1]!.querySelectorAll('button')].find((b) => b.textContent === 'Open')!.click());
    await act(async () => settle());
    expect(sent.map((r) => [r.cmd, r.id])).toContainEqual(['openWorkspace', 'w-ops']);
    expect(workspaces.getState().dialogOpen).toBe(false);
    expect(container.textContent).toBe('');
  });

  it("show the workspaces dialog asking for a name from the palette's save entry, saving under the name typed", async () => {
    const { WorkspacesDialogHost } = await import('./workspaces/workspaces_views');
    await act(async () => root.render(<WorkspacesDialogHost />));
    await act(async () => palette.collectItems().find((i) => i.id === 'workspace.save')!.run());
    await act(async () => settle());
    const named = [...container.querySelectorAll('[role=dialog]')].find((d) => d.querySelector('h2')?.textContent === 'Save workspace')!;
    expect(named.querySelector('label.field .field-label')?.textContent).toBe('Name');
    const input = named.querySelector<HTMLInputElement>('#workspace-name-form input');
    expect(input).not.toBeNull();
    expect(document.activeElement).toBe(input);
    sent.splice(0);
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '  Night shift ');
      input!.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => container.querySelector<HTMLFormElement>('#workspace-name-form')!.requestSubmit());
    await act(async () => settle());
    expect(sent.filter((r) => r.cmd === 'saveWorkspace').map((r) => [r.id, r.name])).toEqual([[null, 'Night shift']]);
    // The dialog opened from "Workspaces…" does not ask for a name.
    const workspaces = (await import('./workspaces/workspaces_store')).workspacesStore;
    act(() => workspaces.setState({ dialogOpen: false }));
    expect(container.textContent).toBe('');
    await act(async () => select(tabMenu.newTabMenuItems(), 'Workspaces…'));
    expect(container.querySelector('#workspace-name-form')).toBeNull();
  });

  it('show the clips pane beside the tabs while it is open', async () => {
    const { SessionsArea } = await import('./terminal');
    await act(async () => root.render(<SessionsArea />));
    expect(container.querySelector('aside[aria-label="Clips"]')).toBeNull();
    await act(async () => clips.clipsStore.setState({ paneOpen: true }));
    expect(container.querySelector('.work-row > aside[aria-label="Clips"]')).not.toBeNull();
  });
});
