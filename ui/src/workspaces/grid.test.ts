// @vitest-environment jsdom

// Sizing the window to a terminal grid: the limits, the change asked of the
// desktop for a lone pane and for a pane of a split, what each reply says,
// and the whole flow against a stand-in emulator and desktop.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBridge } from '../test/fake_bridge';
import {
  gridInRange,
  gridReport,
  gridSettled,
  neededPixels,
  readResizeReply,
  simulatedText,
  singlePaneChange,
  splitPaneChange,
  type TerminalMeasure,
} from './grid_rules';
import { layoutPanes, type PaneLayout } from '../terminal';

const m: TerminalMeasure = { cellWidth: 8, cellHeight: 17, reserveWidth: 14 + 4, reserveHeight: 4, holderWidth: 600, holderHeight: 400 };

describe('the grid rules', () => {
  it.each([
    [20, 5, true],
    [500, 300, true],
    [19, 24, false],
    [80, 301, false],
    [80.5, 24, false],
    [Number.NaN, 24, false],
  ])('takes %s × %s: %s', (cols, rows, ok) => expect(gridInRange(cols, rows)).toBe(ok));

  it('needs a whole number of pixels with a quarter over', () => {
    expect(neededPixels(80, 8, 18)).toBe(659.25);
    // 80 × 7.8 + 0 = 624 exactly: the 0.05 keeps a rounding error from losing a cell.
    expect(neededPixels(80, 7.8, 0)).toBe(625.25);
  });

  it('changes a lone pane by its shortfall', () => {
    expect(singlePaneChange(m, 80, 24)).toEqual({ width: 659.25 - 600, height: 413.25 - 400 });
  });

  it('finds the pane area at which a split pane holds the grid', () => {
    const layout: PaneLayout = {
      kind: 'split',
      id: 'x',
      dir: 'horizontal',
      ratio: 0.3,
      a: { kind: 'leaf', session: 'left' },
      b: { kind: 'leaf', session: 'right' },
    };
    // The slot is the holder plus a 24 px bar above the terminal.
    const slot = { width: 600, height: 424 };
    const area = { width: 2004, height: 424 };
    const change = splitPaneChange(layout, 'left', m, slot, area, 80, 24);
    const width = area.width + change.width - 0.5;
    const pane = (w: number) => layoutPanes(layout, w, 1000).panes.find((p) => p.session === 'left')!.w;
    // The smallest area whose left pane is wide enough for the slot.
    expect(pane(width)).toBeGreaterThanOrEqual(660);
    expect(pane(width - 1)).toBeLessThan(660);
    expect(change.height).toBe(438 - 424 + 0.5);
  });

  it.each([
    [{ limited: 'workArea' }, { cols: 200, rows: 50 }, 'warning', "500×300 does not fit on this screen. The window fills the screen's work area; the terminal is 200×50."],
    [
      { limited: 'minimum' },
      null,
      'info',
      'The window cannot get smaller than its minimum size, so the terminal is unknown. Collapse the sidebar or close side panels to get 500×300.',
    ],
    [{ moved: true }, { cols: 500, rows: 300 }, 'success', 'The terminal is now 500×300. The window moved to stay on screen.'],
    [{}, { cols: 499, rows: 300 }, 'warning', 'The terminal is 499×300 instead of 500×300.'],
  ] as const)('reports %j with %j', (reply, actual, kind, text) => {
    expect(gridReport(500, 300, readResizeReply(reply), actual)).toEqual({ kind, text });
  });

  it('reads an odd reply as a plain one', () => {
    expect(readResizeReply({ limited: 'sideways', restored: 'yes' })).toEqual({ restored: false, limited: null, moved: false, simulated: false });
    expect(simulatedText({ width: -12.4, height: 30.6 }, 80, 24)).toBe('Browser preview: the window would change by -12 × +31 px for 80×24.');
  });

  it.each([
    [{ cols: 80, rows: 24 }, 100, 100, false],
    [{ cols: 80, rows: 24 }, 150, 0, true],
    [{ cols: 79, rows: 24 }, 1000, 399, false],
    [{ cols: 79, rows: 24 }, 1000, 400, true],
  ])('settles on %j after %i ms, %i ms unchanged: %s', (grid, start, unchanged, settled) => {
    expect(gridSettled({ cols: 80, rows: 24 }, grid, start, unchanged)).toBe(settled);
  });
});

describe('sizing the window', () => {
  let bridge: FakeBridge;
  let sizing: typeof import('./grid_sizing');
  let toasts: typeof import('../base/ui/toasts');
  let resized: Array<{ deltaWidth: number; deltaHeight: number }>;

  // A terminal of 8 × 16 px cells in a 640 × 384 holder, which takes the
  // grid its holder's new size gives it when the window changes.
  function standInTerminal(terminal: typeof import('../terminal')) {
    const holder = document.createElement('div');
    holder.style.width = '640px';
    holder.style.height = '384px';
    const element = document.createElement('div');
    holder.append(element);
    document.body.append(holder);
    const term = { cols: 80, rows: 24, element, options: { scrollback: 0 }, _core: { _renderService: { dimensions: { css: { cell: { width: 8, height: 16 } } } } } };
    terminal.terminalHandles.set('s1', { term, host: holder } as never);
    terminal.tabsStore.addTab({ sessionId: 's1', title: 'web' });
    return term;
  }

  beforeEach(async () => {
    vi.resetModules();
    bridge = new FakeBridge();
    (window as { __QOR__?: unknown }).__QOR__ = bridge;
    resized = [];
    const terminal = await import('../terminal');
    const term = standInTerminal(terminal);
    bridge.answer('window_resize_to_grid', (args) => {
      const change = args as { deltaWidth: number; deltaHeight: number };
      resized.push(change);
      term.cols = Math.floor((640 + change.deltaWidth) / 8);
      term.rows = Math.floor((384 + change.deltaHeight) / 16);
      return { restored: false, limited: null, moved: false };
    });
    sizing = await import('./grid_sizing');
    toasts = await import('../base/ui/toasts');
    const { initPlatform } = await import('../base/api/platform');
    await initPlatform();
  });

  afterEach(() => {
    document.body.innerHTML = '';
  });

  const messages = () => toasts.toastStore.getState().toasts.map((t) => [t.kind, t.message]);

  it('asks for the change the grid needs and says when the terminal shows it', async () => {
    await sizing.sizeWindowToGrid(120, 30);
    expect(resized).toEqual([{ deltaWidth: 961.25 - 640, deltaHeight: 481.25 - 384 }]);
    expect(messages()).toEqual([['success', 'The terminal is now 120×30.']]);
  });

  it('measures again after the window came back from maximised', async () => {
    let calls = 0;
    bridge.answer('window_resize_to_grid', () => (++calls, { restored: true, limited: null, moved: false }));
    await sizing.sizeWindowToGrid(100, 40);
    expect(calls).toBe(2);
    expect(messages()).toEqual([['warning', 'The window is still maximized; restore it and try again.']]);
  });

  it('refuses a grid out of range and a window without a terminal', async () => {
    await sizing.sizeWindowToGrid(10, 24);
    const terminal = await import('../terminal');
    terminal.tabsStore.removeTab('s1');
    await sizing.sizeWindowToGrid(80, 24);
    expect(resized).toEqual([]);
    expect(messages()).toEqual([
      ['error', 'Choose 20–500 columns and 5–300 rows.'],
      ['info', 'Open a terminal first: the size is measured from the active terminal.'],
    ]);
  });

  it('passes on the desktop\u2019s refusal', async () => {
    bridge.answer('window_resize_to_grid', () => {
      throw 'invalid size';
    });
    await sizing.sizeWindowToGrid(80, 24);
    expect(messages()).toEqual([['error', 'Could not resize the window: invalid size']]);
  });
});
