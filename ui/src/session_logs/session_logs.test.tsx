// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { SessionLoggingStatus, SessionLogSettingsReply } from './api';
import type { ApiRequest, Tree } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { SessionInfo } from '../terminal/types';
import { sessionInfo } from '../test/session_info';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let engine: Record<string, (req: ApiRequest) => unknown> = {};
let root: Root;
let container: HTMLElement;
let logs: typeof import('./index');
let toasts: typeof import('../base/ui/toasts');
let tabs: typeof import('../terminal/tabs_store');
let tabMenu: typeof import('../terminal/tab_menu');
let core: typeof import('../base/core_data');
let ui: typeof import('../base/ui_store');
let envModule: typeof import('../base/api/env');

const sent = bridge.answerApi((req) => {
  const handler = engine[req.cmd];
  if (!handler) throw { code: 'internal', message: `no ${req.cmd}` };
  return handler(req);
});

const DEFAULT_FOLDER = '/home/ops/.config/Qorvane/session-logs';
const GROUP_ID = '0b6c3f52-7f2e-4a43-9d5e-4f1f0c2a9b10';
const HOST_ID = '5d0a8a4e-2c1b-4f7e-8a3d-1e2f3a4b5c6d';

function tree(): Tree {
  return {
    groups: [{ id: GROUP_ID, name: 'Production', parentId: null, sortOrder: 0 }],
    hosts: [{ id: HOST_ID, name: 'web1', address: '10.0.0.5', groupId: GROUP_ID, sortOrder: 0 }],
  } as unknown as Tree;
}

function reply(change: Partial<SessionLogSettingsReply['settings']> = {}): SessionLogSettingsReply {
  const settings = { folder: null, keepRaw: false, retentionDays: 30, maxFileMb: 10, ...change };
  return { settings, folder: settings.folder ?? DEFAULT_FOLDER, defaultFolder: DEFAULT_FOLDER };
}

function session(change: Partial<SessionInfo> = {}): SessionInfo {
  return sessionInfo({ hostId: HOST_ID, ...change });
}

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  envModule = await import('../base/api/env');
  logs = await import('./index');
  // Its entry on a terminal tab's menu.
  await import('./register');
  toasts = await import('../base/ui/toasts');
  tabs = await import('../terminal/tabs_store');
  tabMenu = await import('../terminal/tab_menu');
  core = await import('../base/core_data');
  ui = await import('../base/ui_store');
  await (await import('../base/api/platform')).initPlatform();
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  engine = {};
  envModule.setEnv({
    os: 'linux',
    version: '1',
    windowLabel: 'main',
    isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: false, windowPositions: false },
  });
  core.coreDataStore.setState({ tree: tree() });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  logs.workspacesStore.setState({ loggingFor: null });
  tabs.tabsStore.setState(tabs.initialTabsState());
  ui.uiStore.setState({ settings: null });
});

const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
const field = (label: string) =>
  [...container.querySelectorAll('label')].find((l) => l.querySelector('.field-label')?.textContent === label)!.querySelector('input, select') as
    | HTMLInputElement
    | HTMLSelectElement;
const sentOf = (cmd: string) => sent.filter((r) => r.cmd === cmd);

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    input.focus();
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function leave(input: HTMLElement) {
  await act(async () => input.blur());
  await act(settle);
}

async function render(node: React.ReactNode) {
  await act(async () => root.render(node));
  await act(settle);
}

// An engine that stores what it is sent, or refuses it with `refusal`.
function settingsEngine(stored: SessionLogSettingsReply, refusal?: (s: SessionLogSettingsReply['settings']) => string | undefined) {
  let current = stored;
  engine.getSessionLogSettings = () => ({ kind: 'sessionLogSettings', value: current });
  engine.setSessionLogSettings = (req) => {
    const settings = req.settings as SessionLogSettingsReply['settings'];
    const refused = refusal?.(settings);
    if (refused) throw { code: 'invalidInput', message: refused };
    current = reply(settings);
    return { kind: 'sessionLogSettings', value: current };
  };
}

describe('session log settings', () => {
  it('reads "Loading…" until the settings arrive', async () => {
    engine.getSessionLogSettings = () => new Promise(() => undefined);
    await render(<logs.SessionLogSettingsPage />);
    expect(container.textContent).toBe('Loading…');
  });

  it('adds a stored retention that is not a choice at the end of the list', async () => {
    settingsEngine(reply({ retentionDays: 60 }));
    await render(<logs.SessionLogSettingsPage />);
    const select = field('Delete logs older than') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      '7 days',
      '14 days',
      '30 days',
      '90 days',
      '180 days',
      '1 year',
      'Never delete',
      '60 days',
    ]);
    expect(select.value).toBe('60');
  });

  it('sends 2048 MB as typed, shows the refusal and puts the stored size back', async () => {
    settingsEngine(reply({ folder: '/srv/logs', keepRaw: true, retentionDays: 90 }), (s) =>
      s.maxFileMb > 1024 ? 'the file size cap must be between 1 and 1024 MB' : undefined,
    );
    await render(<logs.SessionLogSettingsPage />);
    const size = field('Start a new file at') as HTMLInputElement;
    type(size, '2048');
    expect(sentOf('setSessionLogSettings')).toHaveLength(0);
    await leave(size);
    expect(sentOf('setSessionLogSettings').map((r) => r.settings)).toEqual([
      { folder: '/srv/logs', keepRaw: true, retentionDays: 90, maxFileMb: 2048 },
    ]);
    expect(toastTexts()).toEqual(['error: Could not save the log settings: the file size cap must be between 1 and 1024 MB']);
    expect(size.value).toBe('10');
    expect(size.getAttribute('aria-disabled')).toBe('false');
  });

  it.each([
    ['20.4', 20],
    ['10', undefined],
    ['', undefined],
  ])('leaving the size field with %j saves %j (nothing when undefined)', async (typed, expected) => {
    settingsEngine(reply());
    await render(<logs.SessionLogSettingsPage />);
    const size = field('Start a new file at') as HTMLInputElement;
    type(size, typed);
    await leave(size);
    expect(sentOf('setSessionLogSettings').map((r) => (r.settings as { maxFileMb: number }).maxFileMb)).toEqual(expected === undefined ? [] : [expected]);
    expect(size.value).toBe(String(expected ?? 10));
  });

  it('stores null for a cleared folder and shows the default folder again', async () => {
    settingsEngine(reply({ folder: '/srv/logs' }));
    await render(<logs.SessionLogSettingsPage />);
    const folder = field('Log folder') as HTMLInputElement;
    expect(folder.value).toBe('/srv/logs');
    expect(container.textContent).toContain('Each host gets a folder inside, one file per session. Now: /srv/logs');
    expect(button('Default')!.getAttribute('aria-disabled')).toBe('false');
    expect(button('Default')!.title).toBe(`Writes session logs to the default folder again: ${DEFAULT_FOLDER}`);
    type(folder, '   ');
    await leave(folder);
    expect(sentOf('setSessionLogSettings').map((r) => (r.settings as { folder: unknown }).folder)).toEqual([null]);
    expect(folder.value).toBe('');
    expect(folder.placeholder).toBe(DEFAULT_FOLDER);
    expect(container.textContent).toContain(`Now: ${DEFAULT_FOLDER}`);
    expect(button('Default')!.getAttribute('aria-disabled')).toBe('true');
    expect(button('Default')!.title).toBe('Session logs already go to the default folder.');
    await act(async () => button('Default')!.click());
    expect(sentOf('setSessionLogSettings')).toHaveLength(1);
  });

  it('keeps the focus on the control that saved, so the keyboard still reaches the dialog', async () => {
    let finish: () => void = () => undefined;
    settingsEngine(reply({ folder: '/srv/logs' }));
    const store = engine.setSessionLogSettings!;
    engine.setSessionLogSettings = (req) => new Promise((resolve) => (finish = () => resolve(store(req))));
    await render(<logs.SessionLogSettingsPage />);
    const reset = button('Default')!;
    reset.focus();
    await act(async () => reset.click());
    const raw = container.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect([reset, raw, field('Log folder')].map((c) => c.getAttribute('aria-disabled'))).toEqual(['true', 'true', 'true']);
    await act(async () => raw.click());
    expect(raw.checked).toBe(false);
    await act(async () => finish());
    await act(settle);
    expect(sentOf('setSessionLogSettings')).toHaveLength(1);
    expect(reset.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(reset);
  });

  it.each([
    [null, ' ~/logs ', ['~/logs']],
    ['/srv/logs', ' /srv/logs ', []],
    [null, '', []],
  ])('a folder stored as %j and left as %j sends %j', async (stored, typed, expected) => {
    settingsEngine(reply({ folder: stored }));
    await render(<logs.SessionLogSettingsPage />);
    const folder = field('Log folder') as HTMLInputElement;
    type(folder, typed);
    await leave(folder);
    expect(sentOf('setSessionLogSettings').map((r) => (r.settings as { folder: unknown }).folder)).toEqual(expected);
  });

  it('offers "Choose…" only with native dialogs and saves the picked folder', async () => {
    settingsEngine(reply());
    await render(<logs.SessionLogSettingsPage />);
    expect(button('Choose…')).toBeUndefined();
    act(() => root.unmount());
    root = createRoot(container);
    const info = envModule.env();
    envModule.setEnv({ ...info, capabilities: { ...info.capabilities, nativeDialogs: true } });
    bridge.answer('plugin:dialog|open', () => '/data/logs');
    await render(<logs.SessionLogSettingsPage />);
    await act(async () => button('Choose…')!.click());
    await act(settle);
    const pick = bridge.calls.filter((c) => c.command === 'plugin:dialog|open').at(-1)!;
    expect(pick.args).toEqual({ options: { title: 'Folder for session logs', multiple: false, directory: true } });
    expect(sentOf('setSessionLogSettings').map((r) => (r.settings as { folder: unknown }).folder)).toEqual(['/data/logs']);
    expect((field('Log folder') as HTMLInputElement).value).toBe('/data/logs');
  });

  it('saves the raw switch and the retention at once with the whole record', async () => {
    settingsEngine(reply({ folder: '/srv/logs', maxFileMb: 50 }));
    await render(<logs.SessionLogSettingsPage />);
    const raw = container.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(raw.closest('label')!.textContent).toContain('Keep escape sequences (raw output)');
    await act(async () => raw.click());
    await act(settle);
    const select = field('Delete logs older than') as HTMLSelectElement;
    await act(async () => {
      select.value = '0';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(settle);
    expect(sentOf('setSessionLogSettings').map((r) => r.settings)).toEqual([
      { folder: '/srv/logs', keepRaw: true, retentionDays: 30, maxFileMb: 50 },
      { folder: '/srv/logs', keepRaw: true, retentionDays: 0, maxFileMb: 50 },
    ]);
  });
});

function loggingEngine(status: Partial<SessionLoggingStatus>) {
  engine.getSessionLogging = (req) => ({
    kind: 'sessionLogging',
    value: { node: req.node, own: null, effective: false, inherited: false, inheritedFrom: null, ...status },
  });
}

const radio = (label: string) =>
  [...document.querySelectorAll('label.radio-card')].find((l) => l.querySelector('.radio-card-title')?.textContent === label)!;

describe('session logging dialog', () => {
  it('shows the inherited value with the group it comes from and saves the choice', async () => {
    loggingEngine({ own: null, effective: true, inherited: true, inheritedFrom: GROUP_ID });
    engine.setSessionLogging = (req) => ({ kind: 'sessionLogging', value: { node: req.node, own: req.enabled } });
    await render(<logs.SessionLoggingDialogHost />);
    act(() => logs.openSessionLogging({ kind: 'host', id: HOST_ID }, 'web1'));
    await act(settle);
    expect(document.querySelector('h2')?.textContent).toBe('Session logging: web1');
    expect(radio('Inherit').querySelector('input')!.checked).toBe(true);
    expect(radio('Inherit').querySelector('.radio-card-text')?.textContent).toBe('On (from the group Production)');
    expect(document.body.textContent).toContain('every terminal session to this host writes what it shows');
    act(() => radio('Off').querySelector('input')!.click());
    await act(async () => button('Save')!.click());
    await act(settle);
    expect(sentOf('setSessionLogging')).toEqual([{ cmd: 'setSessionLogging', node: { kind: 'host', id: HOST_ID }, enabled: false }]);
    expect(toastTexts()).toEqual(['success: Session logging for web1 saved.']);
    expect(logs.workspacesStore.getState().loggingFor).toBeNull();
  });

  it.each([
    [{ own: true }, 'On', 'Off (the default)'],
    [{ own: false, inherited: true, inheritedFrom: GROUP_ID }, 'Off', 'On (from the group Production)'],
  ])('starts at the node\'s own switch %j', async (status, checked, hint) => {
    loggingEngine(status);
    await render(<logs.SessionLoggingDialogHost />);
    act(() => logs.openSessionLogging({ kind: 'group', id: GROUP_ID }, 'Production'));
    await act(settle);
    expect(radio(checked).querySelector('input')!.checked).toBe(true);
    expect(radio('Inherit').querySelector('.radio-card-text')?.textContent).toBe(hint);
    expect(document.body.textContent).toContain('every terminal session to the hosts in this group writes');
  });

  it('keeps Save off and reads "…" while loading', async () => {
    engine.getSessionLogging = () => new Promise(() => undefined);
    await render(<logs.SessionLoggingDialogHost />);
    act(() => logs.openSessionLogging({ kind: 'host', id: HOST_ID }, 'web1'));
    await act(settle);
    expect(radio('Inherit').querySelector('.radio-card-text')?.textContent).toBe('…');
    expect(button('Save')!.getAttribute('aria-disabled')).toBe('true');
    await act(async () => button('Save')!.click());
    expect(sentOf('setSessionLogging')).toEqual([]);
  });

  it('closes when the setting cannot be read and stays open when saving fails', async () => {
    engine.getSessionLogging = () => {
      throw { code: 'locked', message: 'the vault is locked' };
    };
    await render(<logs.SessionLoggingDialogHost />);
    act(() => logs.openSessionLogging({ kind: 'host', id: HOST_ID }, 'web1'));
    await act(settle);
    expect(logs.workspacesStore.getState().loggingFor).toBeNull();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(toastTexts()).toEqual(['error: Could not read the logging setting: the vault is locked']);

    loggingEngine({ own: true });
    engine.setSessionLogging = () => {
      throw { code: 'notFound', message: 'host 5d0a' };
    };
    act(() => logs.openSessionLogging({ kind: 'host', id: HOST_ID }, 'web1'));
    await act(settle);
    const save = button('Save')!;
    save.focus();
    await act(async () => save.click());
    await act(settle);
    expect(toastTexts()).toContain('error: Could not save: host 5d0a');
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    expect(save.getAttribute('aria-disabled')).toBe('false');
    expect(document.activeElement).toBe(save);
  });

  it('opens the log settings page from the dialog', async () => {
    loggingEngine({});
    await render(<logs.SessionLoggingDialogHost />);
    act(() => logs.openSessionLogging({ kind: 'host', id: HOST_ID }, 'web1'));
    await act(settle);
    act(() => button('Log folder, retention and format…')!.click());
    expect(logs.workspacesStore.getState().loggingFor).toBeNull();
    expect(ui.uiStore.getState().settings).toBe('workspaces');
  });
});

describe('starting and pausing a session log', () => {
  function openTab(info: SessionInfo) {
    tabs.tabsStore.setSession(info);
    tabs.tabsStore.addTab({ sessionId: info.id, title: info.title });
  }

  const menuLabels = () =>
    tabMenu.tabMenuItems(tabs.tabsStore.getState().tabs[0]!).flatMap((i) => (i === 'separator' ? [] : [i.label]));

  it('asks for a terminal when none is open', async () => {
    await logs.toggleSessionLog();
    expect(toastTexts()).toEqual(['info: Open a terminal to a saved host first.']);
    expect(sent).toEqual([]);
  });

  it.each([
    [false, { logging: true, logPath: '/logs/web1/2026-12-17.log' }, 'Logging web1 to /logs/web1/2026-12-17.log.', 'Pause session log'],
    [false, { logging: true, logPath: null }, 'Logging web1 to a file.', 'Pause session log'],
    [true, { logging: false, logPath: null }, 'Session log of web1 paused.', 'Start session log'],
  ])('with logging %j the active terminal gets %j', async (before, after, text, label) => {
    openTab(session({ logging: before, logPath: before ? '/logs/old.log' : null }));
    expect(menuLabels()).toContain(before ? 'Pause session log' : 'Start session log');
    engine.setSessionLogActive = () => ({ kind: 'session', value: session(after) });
    await logs.toggleSessionLog();
    expect(sentOf('setSessionLogActive')).toEqual([{ cmd: 'setSessionLogActive', sessionId: 's1', active: !before }]);
    expect(toastTexts()).toEqual([`info: ${text}`]);
    expect(tabs.tabsStore.getState().sessions.s1!.logging).toBe(after.logging);
    expect(menuLabels()).toContain(label);
  });

  it('offers the host\'s logging settings with a refusal, and no entry for quick connections', async () => {
    openTab(session());
    engine.setSessionLogActive = () => {
      throw { code: 'invalidInput', message: 'Session logging is off for web1. Turn it on for the host or its group first.' };
    };
    await logs.toggleSessionLog('s1');
    const [shown] = toasts.toastStore.getState().toasts;
    expect(shown?.message).toBe('Session logging is off for web1. Turn it on for the host or its group first.');
    expect(shown?.actions?.map((a) => a.label)).toEqual(['Logging settings…']);
    act(() => shown!.actions![0]!.run());
    expect(logs.workspacesStore.getState().loggingFor).toEqual({ node: { kind: 'host', id: HOST_ID }, name: 'web1' });

    tabs.tabsStore.setState(tabs.initialTabsState());
    openTab(session({ target: { kind: 'quick', username: 'ops', address: '10.0.0.9', port: 22, credentialId: null }, hostId: null }));
    expect(menuLabels().filter((l) => l.includes('session log'))).toEqual([]);
  });
});
