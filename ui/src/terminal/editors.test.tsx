// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import { defaultTerminalProfile } from './profile';
import type { HighlightSet, TerminalProfile } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let engine: Record<string, (req: ApiRequest) => unknown> = {};
let root: Root;
let container: HTMLElement;
let mod: typeof import('./index');
let core: typeof import('../base/core_data');
let dialogs: typeof import('../base/ui/dialogs');
let ui: typeof import('../base/ui_store');

const sent = bridge.answerApi((req) => {
  const handler = engine[req.cmd];
  if (!handler) throw { code: 'internal', message: `no ${req.cmd}` };
  return handler(req);
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  mod = await import('./index');
  core = await import('../base/core_data');
  dialogs = await import('../base/ui/dialogs');
  ui = await import('../base/ui_store');
}, 60_000);

const profile = (id: string, name: string, isDefault = false): TerminalProfile => ({ ...defaultTerminalProfile, id, name, isDefault });
let profiles: TerminalProfile[];
const builtin: HighlightSet = {
  id: 'builtin:errors',
  name: 'Errors and warnings',
  builtin: true,
  rules: [{ id: 'r1', pattern: '\\berror\\b', ignoreCase: true, enabled: true, style: { foreground: 'ansi:9', background: null, bold: true, italic: false, underline: false } }],
};

beforeEach(() => {
  sent.splice(0);
  profiles = [profile('p-default', 'Default', true), profile('p-light', 'Light')];
  engine = {
    listProfiles: () => ({ kind: 'profiles', value: profiles }),
    listHighlightSets: () => ({ kind: 'highlightSets', value: [builtin] }),
  };
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  dialogs.answerChoice(null);
  core.coreDataStore.setState({ profiles: [], highlightSets: [] });
});

const buttons = () => [...container.querySelectorAll('button')].map((b) => b.textContent?.trim());
const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
const listItem = (name: string) =>
  [...container.querySelectorAll('.appearance-name')].find((n) => n.textContent === name)!.closest('button')!;
const field = (label: string) =>
  [...container.querySelectorAll('label.field')].find((l) => l.querySelector('.field-label')?.textContent === label)!.querySelector('input, select') as HTMLInputElement;

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// The lists as start-up loads them; the editors only read the store.
async function render(node: React.ReactNode) {
  await act(async () => {
    await core.refreshProfiles();
    await core.refreshHighlightSets();
  });
  await act(async () => root.render(node));
  await act(settle);
}

describe('profile editor', () => {
  it('offers neither delete nor set-as-default for the default profile', async () => {
    await render(<mod.ProfileEditor />);
    expect(field('Name').value).toBe('Default');
    expect(buttons()).not.toContain('Delete profile');
    expect(buttons()).not.toContain('Save and set as default');
    act(() => listItem('Light').click());
    expect(buttons()).toContain('Delete profile');
    expect(buttons()).toContain('Save and set as default');
  });

  it('drops unsaved edits when another profile is chosen', async () => {
    await render(<mod.ProfileEditor />);
    type(field('Name'), 'Renamed');
    act(() => listItem('Light').click());
    expect(ui.uiStore.getState().choice).toBeNull();
    act(() => listItem('Default').click());
    expect(field('Name').value).toBe('Default');
  });

  it('keeps a new profile through a reload and saves it with letters as font size 0', async () => {
    await render(<mod.ProfileEditor />);
    act(() => button('New profile').click());
    expect(container.textContent).toContain('unsaved');
    type(field('Font size'), 'big');
    await act(async () => {
      await core.refreshProfiles();
    });
    expect(field('Name').value).toBe('New profile');
    engine.saveProfile = () => {
      throw { code: 'invalidInput', message: 'font size must be between 6 and 48' };
    };
    await act(async () => button('Save profile').click());
    await act(settle);
    const saved = sent.find((r) => r.cmd === 'saveProfile')!.profile as TerminalProfile;
    expect(saved).toMatchObject({ name: 'New profile', fontSize: 0, isDefault: false });
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('Font size must be between 6 and 48');
  });

  it('keeps the focus on Save profile while saving and saves once for a double click', async () => {
    await render(<mod.ProfileEditor />);
    let finish: (value: unknown) => void = () => undefined;
    engine.saveProfile = (req) =>
      new Promise((resolve) => {
        finish = () => resolve({ kind: 'profile', value: req.profile });
      });
    type(field('Font size'), '20');
    const save = button('Save profile');
    save.focus();
    await act(async () => save.click());
    await act(async () => save.click());
    expect(save.disabled).toBe(false);
    expect(save.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(save);
    expect(sent.filter((r) => r.cmd === 'saveProfile')).toHaveLength(1);
    await act(async () => finish(null));
    await act(settle);
    expect(save.getAttribute('aria-disabled')).toBe('false');
    expect((sent.find((r) => r.cmd === 'saveProfile')!.profile as TerminalProfile).fontSize).toBe(20);
  });

  it('shows a newly saved profile, not the first one, once the list is reloaded', async () => {
    await render(<mod.ProfileEditor />);
    engine.saveProfile = (req) => {
      profiles = [...profiles, req.profile as TerminalProfile];
      return { kind: 'profile', value: req.profile };
    };
    act(() => button('New profile').click());
    type(field('Name'), 'Night shift');
    await act(async () => button('Save profile').click());
    await act(settle);
    expect(field('Name').value).toBe('Night shift');
    expect(listItem('Night shift').getAttribute('aria-current')).toBe('true');
    expect(container.textContent).not.toContain('unsaved');
  });
});

describe('highlight-set editor', () => {
  it('shows a built-in set read-only and copies it to edit', async () => {
    await render(<mod.HighlightSetEditor />);
    expect(container.textContent).toContain('Built-in set (read-only).');
    expect(buttons()).not.toContain('Save set');
    act(() => button('Copy to edit').click());
    await act(settle);
    expect(field('Name').value).toBe('Errors and warnings (copy)');
    expect(buttons()).toContain('Save set');
  });

  it('refuses to save while a pattern is invalid, then saves the copy as a new set', async () => {
    await render(<mod.HighlightSetEditor />);
    act(() => button('New set').click());
    await act(settle);
    const pattern = container.querySelector<HTMLInputElement>('input[aria-label="Pattern of rule 1"]')!;
    type(pattern, '(');
    expect(container.querySelector('.field-error')?.textContent).not.toBe('');
    await act(async () => button('Save set').click());
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('Fix the patterns marked in red first.');
    expect(sent.some((r) => r.cmd === 'saveHighlightSet')).toBe(false);
    type(pattern, 'done');
    engine.saveHighlightSet = (req) => ({ kind: 'highlightSet', value: { ...(req.set as HighlightSet), id: 'user:1' } });
    await act(async () => button('Save set').click());
    await act(settle);
    expect(sent.find((r) => r.cmd === 'saveHighlightSet')!.set).toMatchObject({ id: '', name: 'My rules', builtin: false });
  });

  it('asks before throwing away changes', async () => {
    await render(<mod.HighlightSetEditor />);
    act(() => button('New set').click());
    await act(settle);
    act(() => button('New set').click());
    await act(settle);
    expect(ui.uiStore.getState().choice?.message).toBe('Discard the unsaved changes to "My rules"?');
  });
});
