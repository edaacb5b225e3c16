// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { AppSettings } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let integration: unknown = null;
let root: Root;
let container: HTMLElement;
let page: typeof import('./settings_page');
let dialog: typeof import('../settings/settings_dialog');
let core: typeof import('../base/core_data');
let ui: typeof import('../base/ui_store');
let toasts: typeof import('../base/ui/toasts');
let envModule: typeof import('../base/api/env');

// A record as an engine that predates the clip keys would send it.
const BASE: AppSettings = { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [] };

const sent = bridge.answerApi((req) => {
  switch (req.cmd) {
    case 'getSettings':
      return { kind: 'settings', value: core.coreDataStore.getState().settings };
    case 'updateSettings':
      return { kind: 'settings', value: req.settings };
    default:
      throw { code: 'internal', message: `no ${req.cmd}` };
  }
});
bridge.answer('os_integration', () => {
  if (integration === null) throw 'os_integration failed';
  return integration;
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  envModule = await import('../base/api/env');
  page = await import('./settings_page');
  dialog = await import('../settings/settings_dialog');
  // The pages as the main view has them: the features add theirs.
  await import('../main_view_features');
  core = await import('../base/core_data');
  ui = await import('../base/ui_store');
  toasts = await import('../base/ui/toasts');
  await (await import('../base/api/platform')).initPlatform();
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  integration = null;
  envModule.setEnv({
    os: 'linux',
    version: '1',
    windowLabel: 'main',
    isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: false, windowPositions: false },
  });
  core.coreDataStore.setState({ settings: { ...BASE } });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  for (const t of toasts.toastStore.getState().toasts) toasts.dismissToast(t.id);
  ui.uiStore.setState({ settings: null });
});

async function render(node: React.ReactNode) {
  await act(async () => root.render(node));
  await act(settle);
}

const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const updates = () => sent.filter((r) => r.cmd === 'updateSettings').map((r) => r.settings);
const check = (label: string) =>
  [...container.querySelectorAll('label.check')].find((l) => l.querySelector('.check-text')?.firstChild?.textContent === label)!;
const box = (label: string) => check(label).querySelector('input') as HTMLInputElement;
const numberInput = (label: string) =>
  [...container.querySelectorAll('label.field')].find((l) => l.querySelector('.field-label')?.textContent === label)!.querySelector('input') as HTMLInputElement;

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    input.focus();
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('external capture hint', () => {
  const note = { lockDetection: true, lockNote: 'x', clipboardCapture: 'onFocus', clipboardNote: 'Copies made in other programs go to Global when you switch back to Qorvane.' };
  it.each([
    [false, 'linux', note, 'Only in the desktop app.'],
    [false, 'windows', null, 'Only in the desktop app.'],
    [true, 'linux', note, 'Copies made in other programs go to Global when you switch back to Qorvane.'],
    // The program has not answered (or could not): no guess about this desktop.
    [true, 'linux', null, null],
    [true, 'linux', { clipboardCapture: 'none' }, null],
    [true, 'windows', null, 'While Qorvane runs, copies made anywhere else on this PC go to Global.'],
    [true, 'windows', note, 'While Qorvane runs, copies made anywhere else on this PC go to Global.'],
  ])('in the desktop app %s on %s with %o', (inDesktop, os, answer, hint) => {
    expect(page.externalCaptureHint(inDesktop, os, answer)).toBe(hint);
  });
});

describe('Clips settings page', () => {
  it('shows the defaults for a record without the clip keys, and the program note under external capture', async () => {
    integration = { lockDetection: false, lockNote: '', clipboardCapture: 'always', clipboardNote: 'While Qorvane runs, copies made anywhere else on this computer go to Global.' };
    await render(<page.ClipsPage />);
    expect([box('Add text copied in a terminal').checked, box('Add text copied in other programs').checked, box('Pause all capture').checked]).toEqual([
      true,
      true,
      false,
    ]);
    expect(check('Add text copied in other programs').querySelector('.field-hint')?.textContent).toBe(
      'While Qorvane runs, copies made anywhere else on this computer go to Global.',
    );
    expect(numberInput('Recent entries kept per section').value).toBe('50');
    expect(numberInput('Longest copy captured (characters)').value).toBe('16384');
    expect(updates()).toEqual([]);
  });

  it.each([
    ['Add text copied in a terminal', { clipsCaptureTerminal: true }, { clipsCaptureTerminal: false }],
    ['Add text copied in other programs', {}, { clipsCaptureExternal: false }],
    ['Pause all capture', { clipsPaused: false }, { clipsPaused: true }],
    ['Pause all capture', { clipsPaused: true }, { clipsPaused: false }],
  ])('clicking "%s" over %o saves %o with the rest of the record', async (label, stored, change) => {
    core.coreDataStore.setState({ settings: { ...BASE, ...stored } });
    await render(<page.ClipsPage />);
    await act(async () => box(label).click());
    await act(settle);
    expect(updates()).toEqual([{ ...BASE, ...stored, ...change }]);
    expect(box(label).checked).toBe(Object.values(change)[0]);
  });

  const RECENT = 'Recent entries kept per section';
  const LONGEST = 'Longest copy captured (characters)';
  it.each([
    [RECENT, '1', { clipsRecentLimit: 1 }],
    [RECENT, '1000', { clipsRecentLimit: 1000 }],
    [RECENT, '0', 'Recent entries kept per section must be between 1 and 1000.'],
    [RECENT, '1001', 'Recent entries kept per section must be between 1 and 1000.'],
    [LONGEST, '16', { clipsMaxChars: 16 }],
    [LONGEST, '1048576', { clipsMaxChars: 1048576 }],
    [LONGEST, '15', 'Longest copy captured (characters) must be between 16 and 1048576.'],
    [LONGEST, '1048577', 'Longest copy captured (characters) must be between 16 and 1048576.'],
    [LONGEST, '4096.4', { clipsMaxChars: 4096 }],
  ])('"%s" left with %j', async (label, typed, outcome) => {
    const stored = { ...BASE, clipsRecentLimit: 20, clipsMaxChars: 2000 };
    core.coreDataStore.setState({ settings: stored });
    await render(<page.ClipsPage />);
    const input = numberInput(label);
    type(input, typed);
    await act(async () => input.blur());
    await act(settle);
    if (typeof outcome === 'string') {
      expect(toastTexts()).toEqual([`error: ${outcome}`]);
      expect(updates()).toEqual([]);
      expect(input.value).toBe(String(label === RECENT ? 20 : 2000));
    } else {
      expect(toastTexts()).toEqual([]);
      expect(updates()).toEqual([{ ...stored, ...outcome }]);
      expect(input.value).toBe(String(Object.values(outcome)[0]));
    }
  });

  it('opens by its id as the Clips tab of the Terminal section, after Highlighting', async () => {
    integration = { clipboardNote: 'While Qorvane runs, copies made anywhere else on this computer go to Global.' };
    act(() => ui.openSettings('clips'));
    await render(<dialog.SettingsHost />);
    const tabs = [...container.ownerDocument.querySelectorAll('[role=tab]')];
    expect(tabs.map((t) => t.textContent)).toEqual(['Behaviour', 'Profiles', 'Highlighting', 'Clips']);
    expect(tabs.find((t) => t.getAttribute('aria-selected') === 'true')?.textContent).toBe('Clips');
    expect(container.ownerDocument.querySelector('.settings-nav [aria-current=page]')?.textContent).toBe('Terminal');
    expect(container.ownerDocument.querySelector('.settings-page h3')?.textContent).toBe('Clips');
  });
});
