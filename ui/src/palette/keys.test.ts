// @vitest-environment jsdom

import { beforeEach, describe, expect, it, vi } from 'vitest';

const lockNow = vi.fn(() => Promise.resolve());
vi.mock('../base/lock', () => ({ lockNow }));

const { handleGlobalKey, paletteStore } = await import('./palette');
const { uiStore } = await import('../base/ui_store');

function key(k: string, mods: Partial<KeyboardEventInit> = {}, target: EventTarget = document.body) {
  const e = new KeyboardEvent('keydown', { key: k, ctrlKey: true, ...mods });
  Object.defineProperty(e, 'target', { value: target });
  return handleGlobalKey(e);
}

beforeEach(() => {
  document.body.replaceChildren();
  lockNow.mockClear();
  paletteStore.setState({ open: false });
});

describe('global keys', () => {
  it('leaves Ctrl+L to a focused terminal, but Ctrl+Shift+L locks', () => {
    const term = document.createElement('div');
    term.dataset.terminal = '';
    document.body.append(term);
    expect(key('l', {}, term)).toBe(false);
    expect(key('L', { shiftKey: true }, term)).toBe(true);
    expect(lockNow).toHaveBeenCalledTimes(1);
  });

  it('does nothing for Ctrl+K or the palette while a dialog is open, but still locks', () => {
    const dialog = document.createElement('div');
    dialog.dataset.modal = '';
    document.body.append(dialog);
    const tick = uiStore.getState().searchFocusTick;
    expect(key('k')).toBe(false);
    expect(key('P', { shiftKey: true })).toBe(false);
    expect(uiStore.getState().searchFocusTick).toBe(tick);
    expect(key('l')).toBe(true);
    expect(lockNow).toHaveBeenCalledTimes(1);
  });

  it('opens the palette and focuses the search without a dialog; ignores the meta key', () => {
    expect(key('P', { shiftKey: true })).toBe(true);
    expect(paletteStore.getState().open).toBe(true);
    const tick = uiStore.getState().searchFocusTick;
    expect(key('k')).toBe(true);
    expect(uiStore.getState().searchFocusTick).toBe(tick + 1);
    expect(key('l', { metaKey: true })).toBe(false);
  });
});

describe('the palette context', () => {
  it('notes the file pane holding the focus, and hands it to the entry sources', async () => {
    const { addPaletteProvider } = await import('../base/main_view_slots');
    const { collectItems } = await import('./palette');
    const seen: Array<string | null> = [];
    addPaletteProvider('context probe', (context) => {
      seen.push(context.filePaneId);
      return [];
    });
    const pane = document.createElement('section');
    pane.dataset.paneId = 'p1';
    const list = document.createElement('table');
    list.tabIndex = 0;
    pane.append(list);
    const outside = document.createElement('button');
    document.body.append(pane, outside);
    for (const [focus, id] of [[list, 'p1'], [outside, null]] as const) {
      focus.focus();
      expect(key('P', { shiftKey: true })).toBe(true);
      expect(paletteStore.getState().context).toEqual({ filePaneId: id });
      collectItems();
      expect(seen.at(-1)).toBe(id);
      paletteStore.setState({ open: false });
    }
  });
});
