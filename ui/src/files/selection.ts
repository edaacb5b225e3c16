// Which entries of a pane are selected, where the range starts (anchor)
// and where the keyboard stands (cursor). Entries are addressed by path, in
// the order the list shows them.

export interface Selection {
  selected: string[];
  anchor: string | null;
  cursor: string | null;
}

export const NO_SELECTION: Selection = { selected: [], anchor: null, cursor: null };

export interface Mods {
  ctrl?: boolean;
  shift?: boolean;
}

// The paths from the anchor to `to`, both included, in list order.
function range(order: string[], anchor: string | null, to: string): string[] {
  const end = order.indexOf(to);
  const start = anchor === null ? -1 : order.indexOf(anchor);
  if (start < 0) return [to];
  const [lo, hi] = start <= end ? [start, end] : [end, start];
  return order.slice(lo, hi + 1);
}

// A click: alone it selects one entry; Ctrl toggles one; Shift selects the
// range from the anchor.
export function clickSelect(sel: Selection, order: string[], path: string, mods: Mods = {}): Selection {
  if (mods.shift) return { selected: range(order, sel.anchor, path), anchor: sel.anchor ?? path, cursor: path };
  if (mods.ctrl) {
    const has = sel.selected.includes(path);
    return { selected: has ? sel.selected.filter((p) => p !== path) : [...sel.selected, path], anchor: path, cursor: path };
  }
  return { selected: [path], anchor: path, cursor: path };
}

export type MoveKey = 'ArrowUp' | 'ArrowDown' | 'PageUp' | 'PageDown' | 'Home' | 'End';

export const PAGE_STEP = 10;

export function isMoveKey(key: string): key is MoveKey {
  return ['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'].includes(key);
}

// Moving the cursor: plain moves select what it lands on, Shift extends the
// range from the anchor, Ctrl moves only the cursor.
export function moveCursor(sel: Selection, order: string[], key: MoveKey, mods: Mods = {}): Selection {
  if (order.length === 0) return sel;
  const at = sel.cursor === null ? -1 : order.indexOf(sel.cursor);
  const last = order.length - 1;
  const step: Record<MoveKey, number> = {
    ArrowUp: at < 0 ? 0 : at - 1,
    ArrowDown: at + 1,
    PageUp: at - PAGE_STEP,
    PageDown: at < 0 ? PAGE_STEP - 1 : at + PAGE_STEP,
    Home: 0,
    End: last,
  };
  const to = order[Math.max(0, Math.min(last, step[key]))]!;
  if (mods.ctrl) return { ...sel, cursor: to };
  if (mods.shift) return { selected: range(order, sel.anchor ?? sel.cursor, to), anchor: sel.anchor ?? sel.cursor ?? to, cursor: to };
  return { selected: [to], anchor: to, cursor: to };
}

// Space: the cursor entry in or out of the selection.
export function toggleCursor(sel: Selection): Selection {
  if (sel.cursor === null) return sel;
  return clickSelect(sel, [], sel.cursor, { ctrl: true });
}

export function selectAll(sel: Selection, order: string[]): Selection {
  return { selected: [...order], anchor: sel.anchor ?? order[0] ?? null, cursor: sel.cursor ?? order[0] ?? null };
}

// After listing the same folder again: only entries still there stay
// selected, and the cursor and anchor only while their entries exist.
export function keepExisting(sel: Selection, order: string[]): Selection {
  const there = new Set(order);
  const keep = (p: string | null) => (p !== null && there.has(p) ? p : null);
  return { selected: sel.selected.filter((p) => there.has(p)), anchor: keep(sel.anchor), cursor: keep(sel.cursor) };
}

// A requested entry alone (a new file, a renamed one, the folder left).
export function only(path: string): Selection {
  return { selected: [path], anchor: path, cursor: path };
}

// The entries an action works on: the selection, else the cursor entry.
export function targets(sel: Selection): string[] {
  if (sel.selected.length > 0) return sel.selected;
  return sel.cursor === null ? [] : [sel.cursor];
}
