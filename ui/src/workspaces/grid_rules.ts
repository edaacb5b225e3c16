// Sizing the window so the active terminal shows an exact grid, without the
// page: the limits, the size a terminal needs for a grid, the window change
// that gives a split pane that size, and what the outcome says.

import { layoutPanes, type PaneLayout } from '../terminal';

export const GRID_PRESETS: ReadonlyArray<readonly [number, number]> = [
  [80, 24],
  [120, 30],
  [132, 43],
];
export const GRID_COLUMNS = { min: 20, max: 500 };
export const GRID_ROWS = { min: 5, max: 300 };

export const OUT_OF_RANGE = `Choose ${GRID_COLUMNS.min}–${GRID_COLUMNS.max} columns and ${GRID_ROWS.min}–${GRID_ROWS.max} rows.`;

export function gridInRange(cols: number, rows: number): boolean {
  return (
    Number.isInteger(cols) &&
    Number.isInteger(rows) &&
    cols >= GRID_COLUMNS.min &&
    cols <= GRID_COLUMNS.max &&
    rows >= GRID_ROWS.min &&
    rows <= GRID_ROWS.max
  );
}

// What a terminal's emulator measures: the cell in CSS pixels, the pixels
// of each axis that hold no cells (inner spacing, and the scroll bar across),
// and the size of the element that holds the emulator.
export interface TerminalMeasure {
  cellWidth: number;
  cellHeight: number;
  reserveWidth: number;
  reserveHeight: number;
  holderWidth: number;
  holderHeight: number;
}

// Pixels the holder needs for `count` cells: a whole number, with a little
// over so the emulator's own rounding down never loses the last cell.
export function neededPixels(count: number, cell: number, reserve: number): number {
  return Math.ceil(count * cell + reserve + 0.05) + 0.25;
}

export interface WindowChange {
  width: number;
  height: number;
}

// A terminal alone in its tab: the window grows or shrinks by the holder's
// shortfall.
export function singlePaneChange(m: TerminalMeasure, cols: number, rows: number): WindowChange {
  return {
    width: neededPixels(cols, m.cellWidth, m.reserveWidth) - m.holderWidth,
    height: neededPixels(rows, m.cellHeight, m.reserveHeight) - m.holderHeight,
  };
}

const SEARCH_MAX = 20_000;
// The other axis while one is searched; the split geometry of one axis does
// not depend on the other's size.
const OTHER_AXIS = 1_000;

// The smallest pane-area size on one axis at which `session`'s pane gets at
// least `wanted` pixels, by bisection over the split geometry.
function areaFor(layout: PaneLayout, session: string, axis: 'w' | 'h', wanted: number): number {
  const paneSize = (area: number) => {
    const geometry = axis === 'w' ? layoutPanes(layout, area, OTHER_AXIS) : layoutPanes(layout, OTHER_AXIS, area);
    return geometry.panes.find((p) => p.session === session)?.[axis] ?? 0;
  };
  let low = 1;
  let high = SEARCH_MAX;
  if (paneSize(high) < wanted) return high;
  while (low < high) {
    const mid = Math.floor((low + high) / 2);
    if (paneSize(mid) >= wanted) high = mid;
    else low = mid + 1;
  }
  return low;
}

// A terminal in a split tab: the pane area must grow until that pane's slot
// holds the needed size. `slot` is the pane's slot as laid out now, `area`
// the whole pane area; what the slot holds beyond the emulator's holder (a
// bar above the terminal, say) stays as it is.
export function splitPaneChange(
  layout: PaneLayout,
  session: string,
  m: TerminalMeasure,
  slot: { width: number; height: number },
  area: { width: number; height: number },
  cols: number,
  rows: number,
): WindowChange {
  const slotWidth = neededPixels(cols, m.cellWidth, m.reserveWidth) + (slot.width - m.holderWidth);
  const slotHeight = neededPixels(rows, m.cellHeight, m.reserveHeight) + (slot.height - m.holderHeight);
  return {
    width: areaFor(layout, session, 'w', Math.ceil(slotWidth)) - area.width + 0.5,
    height: areaFor(layout, session, 'h', Math.ceil(slotHeight)) - area.height + 0.5,
  };
}

// What the desktop says it did with a change.
export interface ResizeReply {
  restored: boolean;
  limited: 'workArea' | 'minimum' | null;
  moved: boolean;
  simulated: boolean;
}

export function readResizeReply(value: unknown): ResizeReply {
  const v = (value ?? {}) as Record<string, unknown>;
  const limited = v.limited === 'workArea' || v.limited === 'minimum' ? v.limited : null;
  return { restored: v.restored === true, limited, moved: v.moved === true, simulated: v.simulated === true };
}

const signed = (n: number) => `${n >= 0 ? '+' : '-'}${Math.abs(Math.round(n))}`;

export function simulatedText(change: WindowChange, cols: number, rows: number): string {
  return `Browser preview: the window would change by ${signed(change.width)} × ${signed(change.height)} px for ${cols}×${rows}.`;
}

export type ReportKind = 'success' | 'info' | 'warning';

// The outcome once the terminal has settled; `actual` is null when its grid
// could not be read.
export function gridReport(
  cols: number,
  rows: number,
  reply: ResizeReply,
  actual: { cols: number; rows: number } | null,
): { kind: ReportKind; text: string } {
  const got = actual ? `${actual.cols}×${actual.rows}` : 'unknown';
  const wanted = `${cols}×${rows}`;
  if (reply.limited === 'workArea') {
    return { kind: 'warning', text: `${wanted} does not fit on this screen. The window fills the screen's work area; the terminal is ${got}.` };
  }
  if (reply.limited === 'minimum') {
    return {
      kind: 'info',
      text: `The window cannot get smaller than its minimum size, so the terminal is ${got}. Collapse the sidebar or close side panels to get ${wanted}.`,
    };
  }
  if (actual && actual.cols === cols && actual.rows === rows) {
    return { kind: 'success', text: `The terminal is now ${wanted}.${reply.moved ? ' The window moved to stay on screen.' : ''}` };
  }
  return { kind: 'warning', text: `The terminal is ${got} instead of ${wanted}.` };
}

// Whether the terminal has settled on its grid: the grid asked for after at
// least 150 ms, or no change for 400 ms.
export function gridSettled(
  wanted: { cols: number; rows: number },
  current: { cols: number; rows: number } | null,
  sinceStartMs: number,
  sinceChangeMs: number,
): boolean {
  if (current && current.cols === wanted.cols && current.rows === wanted.rows && sinceStartMs >= 150) return true;
  return sinceChangeMs >= 400;
}
