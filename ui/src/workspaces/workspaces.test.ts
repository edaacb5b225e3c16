// The window layout a page reports, the tabs a reopened workspace gives back,
// and the store's round trips: saving with the measured bounds, reopening
// into this window and new ones, and the notices.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';
import { sessionInfo } from '../test/session_info';
import type { OpenedWorkspace, Workspace } from './types';

let bridge: FakeBridge;
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;
let store: typeof import('./workspaces_store');
let layout: typeof import('./layout');
let terminal: typeof import('../terminal');
let toasts: typeof import('../base/ui/toasts');

const HOST = { kind: 'host', hostId: 'h', accountId: null } as const;

const workspace = (windows: Workspace['windows']): Workspace => ({
  id: 'w1',
  name: 'Ops',
  automatic: false,
  windows,
  createdAt: 1,
  updatedAt: 1,
});

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  bridge = new FakeBridge();
  vi.stubGlobal('window', { __QOR__: bridge });
  answer = () => ({ kind: 'unit' });
  sent = bridge.answerApi((req) => answer(req));
  store = await import('./workspaces_store');
  layout = await import('./layout');
  terminal = await import('../terminal');
  toasts = await import('../base/ui/toasts');
  const { initPlatform } = await import('../base/api/platform');
  await initPlatform();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('layouts', () => {
  it('reports terminal tabs with their panes, targets and focus, and gives them back', () => {
    const tabs = terminal.tabsStore;
    tabs.addSession(sessionInfo({ id: 's1', title: 'web1' }));
    tabs.addSession(sessionInfo({ id: 's2', title: 'db1' }));
    tabs.addTab({ sessionId: 's1', title: 'web1' });
    tabs.insertPane('s1', 's2', 'horizontal');
    tabs.focusPane('s2');
    tabs.addTab({ sessionId: 'f1', title: 'Files', kind: 'files' }, false);
    const window = layout.windowLayoutOf(tabs.getState(), true);
    expect(window.main).toBe(true);
    expect(window.active).toBe(0);
    expect(window.tabs).toHaveLength(1); // a files tab whose panes the files feature does not hold is left out
    const [tab] = window.tabs;
    expect(tab).toMatchObject({
      kind: 'terminal',
      title: tabs.getState().tabs[0]!.title,
      focus: 1,
      layout: {
        kind: 'split',
        dir: 'horizontal',
        a: { kind: 'leaf', target: HOST, title: 'web1', sessionId: 's1' },
        b: { kind: 'leaf', title: 'db1', sessionId: 's2' },
      },
    });
    const back = layout.tabFromWorkspace(tab!);
    expect(back).toMatchObject({ sessionId: 's1', focus: 's2', layout: { kind: 'split' } });
    // Panes without a session fall away; a placeholder is no terminal tab.
    expect(
      layout.tabFromWorkspace({
        kind: 'terminal',
        title: 't',
        focus: null,
        sidePanel: null,
        layout: { kind: 'split', dir: 'vertical', ratio: 0.5, a: { kind: 'leaf', target: HOST, title: '', sessionId: null }, b: { kind: 'leaf', target: HOST, title: '', sessionId: 's9' } },
      }),
    ).toEqual({ sessionId: 's9', title: 't' });
    expect(layout.tabFromWorkspace({ kind: 'placeholder', title: 'p', reason: 'gone', target: HOST, dashboardId: null })).toBeNull();
  });

  it('sends the layout when the tabs change, once per change', async () => {
    const stop = store.reportLayouts('session-w1', 100);
    terminal.tabsStore.addSession(sessionInfo({ id: 's1' }));
    terminal.tabsStore.addTab({ sessionId: 's1', title: 'web1' });
    terminal.tabsStore.activate('s1');
    await vi.advanceTimersByTimeAsync(150);
    stop();
    const reports = sent.filter((r) => r.cmd === 'reportWindowLayout');
    expect(reports).toHaveLength(2);
    expect(reports[0]).toEqual({ cmd: 'reportWindowLayout', window: 'session-w1', layout: { main: false, bounds: null, tabs: [], active: null } });
    expect((reports[1] as unknown as { layout: { tabs: unknown[] } }).layout.tabs).toHaveLength(1);
  });
});

describe('store', () => {
  it('saves with the bounds the program measured', async () => {
    const bounds = [{ window: 'main', bounds: { x: 1, y: 2, width: 800, height: 600, maximized: false } }];
    bridge.answer('window_bounds_all', () => bounds);
    answer = (req) => (req.cmd === 'saveWorkspace' ? { kind: 'workspace', value: workspace([]) } : { kind: 'unit' });
    await store.saveWorkspace(null, 'Ops');
    expect(sent.at(-1)).toEqual({ cmd: 'saveWorkspace', id: null, name: 'Ops', bounds });
    answer = () => {
      throw { code: 'invalidInput', message: 'enter a workspace name (up to 100 characters)' };
    };
    await store.saveWorkspace(null, ' ');
    expect(toasts.toastStore.getState().toasts.at(-1)?.message).toBe(
      'Could not save the workspace: enter a workspace name (up to 100 characters)',
    );
  });

  it('reopens the first window here and the others in windows of their own', async () => {
    const terminalTab = {
      kind: 'terminal',
      title: 'web1',
      focus: null,
      sidePanel: null,
      layout: { kind: 'leaf', target: HOST, title: 'web1', sessionId: 's1' },
    } as const;
    const opened: OpenedWorkspace = {
      workspace: workspace([
        {
          main: true,
          bounds: { x: 0, y: 0, width: 900, height: 700, maximized: false },
          tabs: [terminalTab, { kind: 'placeholder', title: 'gone', reason: 'This host no longer exists.', target: HOST, dashboardId: null }],
          active: 0,
        },
        { main: false, bounds: null, tabs: [{ ...terminalTab, title: 'db1', layout: { ...terminalTab.layout, sessionId: 's2' } }], active: 0 },
      ]),
      sessions: [sessionInfo({ id: 's1' }), sessionInfo({ id: 's2' })],
      notices: ['A file pane in f shows the host picker instead: This host no longer exists.'],
    };
    answer = (req) => (req.cmd === 'openWorkspace' ? { kind: 'openedWorkspace', value: opened } : { kind: 'unit' });
    bridge.answer('window_set_bounds', () => null);
    bridge.answer('window_open_layout', () => 'session-w1');
    await store.openWorkspace('w1');
    expect(sent.at(-1)).toMatchObject({ cmd: 'openWorkspace', id: 'w1' });
    const tabs = terminal.tabsStore.getState().tabs;
    expect(tabs.map((t) => t.kind ?? 'terminal')).toEqual(['terminal', 'workspacePlaceholder']);
    expect(tabs[0]?.sessionId).toBe('s1');
    expect(terminal.tabsStore.getState().activeId).toBe('s1');
    const { placeholdersStore } = await import('./placeholder_tab');
    expect(placeholdersStore.getState().byTab[tabs[1]!.sessionId]).toEqual({ reason: 'This host no longer exists.', target: HOST });
    const calls = bridge.calls.map((c) => c.command);
    expect(calls).toContain('window_set_bounds');
    const layoutCall = bridge.calls.find((c) => c.command === 'window_open_layout');
    expect(layoutCall?.args).toMatchObject({ active: 0, bounds: null, tabs: [{ title: 'db1' }] });
    expect(toasts.toastStore.getState().toasts.at(-1)?.message).toContain('shows the host picker instead');
  });

  it('opens the terminal of a placeholder in its place when tried again', async () => {
    const placeholder = await import('./placeholder_tab');
    const id = placeholder.addPlaceholderTab('db1', 'This host no longer exists.', HOST, true);
    answer = (req) => (req.cmd === 'openSession' ? { kind: 'session', value: sessionInfo({ id: 's7', title: 'db1' }) } : { kind: 'unit' });
    await placeholder.tryPlaceholderAgain(id);
    expect(sent.at(-1)).toMatchObject({ cmd: 'openSession', target: HOST });
    expect(terminal.tabsStore.getState().tabs.map((t) => t.sessionId)).toEqual(['s7']);
    expect(placeholder.placeholdersStore.getState().byTab[id]).toBeUndefined();
  });
});
