// Sizes this window so its active terminal shows exactly the grid asked
// for: measures the emulator, asks the desktop for the window change, waits
// for the terminal to settle and says what came of it.

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { activeTerminal, tabsStore, terminalHandles } from '../terminal';
import {
  gridInRange,
  gridReport,
  gridSettled,
  OUT_OF_RANGE,
  readResizeReply,
  simulatedText,
  singlePaneChange,
  splitPaneChange,
  type TerminalMeasure,
  type WindowChange,
} from './grid_rules';

// The custom size dialog: open with the grid it starts from, or closed.
export const gridDialogStore = createStore<{ open: { cols: number; rows: number } | null }>({ open: null });

const NO_TERMINAL = 'Open a terminal first: the size is measured from the active terminal.';
const DEFAULT_SCROLL_BAR = 14;

interface Emulator {
  cols: number;
  rows: number;
  element?: HTMLElement;
  options: { scrollback?: number; overviewRuler?: { width?: number } };
  _core?: { _renderService?: { dimensions?: { css?: { cell?: { width: number; height: number } } } } };
}

const px = (style: CSSStyleDeclaration, name: string) => parseFloat(style.getPropertyValue(name)) || 0;

function emulatorOf(session: string): Emulator | undefined {
  return terminalHandles.get(session)?.term as unknown as Emulator | undefined;
}

// The emulator's cell and spacing as its fit reads them; null when it is
// not shown (no cell size yet).
function measure(session: string): TerminalMeasure | null {
  const term = emulatorOf(session);
  const element = term?.element;
  const holder = element?.parentElement;
  const cell = term?._core?._renderService?.dimensions?.css?.cell;
  if (!term || !element || !holder || !cell || cell.width <= 0 || cell.height <= 0) return null;
  const own = getComputedStyle(element);
  const held = getComputedStyle(holder);
  const scrollBar = term.options.scrollback === 0 ? 0 : (term.options.overviewRuler?.width ?? DEFAULT_SCROLL_BAR);
  return {
    cellWidth: cell.width,
    cellHeight: cell.height,
    reserveWidth: px(own, 'padding-left') + px(own, 'padding-right') + scrollBar,
    reserveHeight: px(own, 'padding-top') + px(own, 'padding-bottom'),
    holderWidth: px(held, 'width'),
    holderHeight: px(held, 'height'),
  };
}

// The window change for the active pane of the active tab, or null when
// its terminal cannot be measured.
function changeFor(session: string, cols: number, rows: number): WindowChange | null {
  const m = measure(session);
  if (!m) return null;
  const state = tabsStore.getState();
  const tab = state.tabs.find((t) => t.sessionId === state.activeId);
  if (!tab?.layout) return singlePaneChange(m, cols, rows);
  const slot = document.querySelector(`[data-terminal="${CSS.escape(session)}"]`)?.closest('.pane-slot');
  const area = slot?.parentElement;
  if (!slot || !area) return singlePaneChange(m, cols, rows);
  const box = (e: Element) => ({ width: e.getBoundingClientRect().width, height: e.getBoundingClientRect().height });
  return splitPaneChange(tab.layout, session, m, box(slot), box(area), cols, rows);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function gridOf(session: string): { cols: number; rows: number } | null {
  const term = emulatorOf(session);
  return term ? { cols: term.cols, rows: term.rows } : null;
}

// Polls the terminal's grid every 50 ms for up to 2 s until it settles.
async function settledGrid(session: string, wanted: { cols: number; rows: number }): Promise<{ cols: number; rows: number } | null> {
  const start = Date.now();
  let last = gridOf(session);
  let changedAt = start;
  while (Date.now() - start < 2_000) {
    await sleep(50);
    const now = gridOf(session);
    if (now?.cols !== last?.cols || now?.rows !== last?.rows) {
      last = now;
      changedAt = Date.now();
    }
    if (gridSettled(wanted, now, Date.now() - start, Date.now() - changedAt)) return now;
  }
  return last;
}

// The grid of the active terminal now, for the custom dialog to start from.
export function activeGrid(): { cols: number; rows: number } | null {
  const session = activeTerminal();
  return session ? gridOf(session) : null;
}

let sizing = false;

export async function sizeWindowToGrid(cols: number, rows: number): Promise<void> {
  if (!gridInRange(cols, rows)) {
    toast.error(OUT_OF_RANGE);
    return;
  }
  const session = activeTerminal();
  if (!session) {
    toast.info(NO_TERMINAL);
    return;
  }
  if (sizing) return;
  sizing = true;
  try {
    for (let attempt = 0; attempt < 2; attempt++) {
      const change = changeFor(session, cols, rows);
      if (!change) {
        toast.error('Could not measure the terminal. Try again once it is shown.');
        return;
      }
      let reply;
      try {
        reply = readResizeReply(await platform().resizeToGrid(change.width, change.height));
      } catch (e) {
        toast.error(`Could not resize the window: ${errorMessage(e)}`);
        return;
      }
      if (reply.simulated) {
        toast.info(simulatedText(change, cols, rows));
        return;
      }
      if (reply.restored) {
        // Back from maximised: its normal size is known only now.
        await sleep(400);
        continue;
      }
      const report = gridReport(cols, rows, reply, await settledGrid(session, { cols, rows }));
      toast[report.kind](report.text);
      return;
    }
    toast.warning('The window is still maximized; restore it and try again.');
  } finally {
    sizing = false;
  }
}

export function openGridDialog(): void {
  const grid = activeGrid();
  if (!grid) {
    toast.info(NO_TERMINAL);
    return;
  }
  gridDialogStore.setState({ open: grid });
}
