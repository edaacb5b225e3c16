// Draws highlight matches over the visible rows of one emulator: colours
// and underline as decorations, bold and italic through the cells' own
// attributes. Display only: the buffer's text is never touched, and every
// attribute bit it sets is cleared again when the line goes or changes.

import type { IBufferCell, IDecoration, IDisposable, IMarker, Terminal } from '@xterm/xterm';

import { findHighlightMatches, MAX_LINE_CHARS, type CompiledRule } from './highlight_match';

const PASS_BUDGET_MS = 12;
const MAX_WRAPPED_ROWS = 64;
const MAX_LOOKBACK_ROWS = 50;
const AFTER_OUTPUT_MS = 60;
const AFTER_SCROLL_MS = 30;
const AFTER_RESIZE_MS = 60;
const RETRY_MS = 16;

// The emulator's attribute bits: bold in a cell's foreground word, italic
// in its background word.
const FG_BOLD = 1 << 27;
const BG_ITALIC = 1 << 26;

export interface Highlighter {
  setRules(rules?: CompiledRule[]): void;
  dispose(): void;
}

interface Restyle {
  marker: IMarker;
  col: number;
  chars: string;
  fgBits: number;
  bgBits: number;
}

interface Entry {
  marker: IMarker;
  text: string;
  rows: number;
  decorations: IDecoration[];
  rowMarkers: IMarker[];
  restyled: Restyle[];
}

interface LineChar {
  col: number;
  width: number;
  row: number;
}

// The normal buffer's raw cell words, reached through the emulator's
// internals: there is no public way to set a cell's attributes. Highlights
// only ever draw on the normal buffer, also while the other one shows.
// These internals are why package-lock.json pins the exact @xterm/xterm
// version: check this code before moving to another one.
interface RawLine {
  _data: Uint32Array;
}

type RawLines = { get(index: number): RawLine | undefined };

// The emulator keeps every decoration of a terminal, ours and the search
// bar's, in one list sorted by the current line of each decoration's marker,
// and takes removed ones out of it lazily. A marker disposed right after its
// decoration (the search addon does this for every match it clears) leaves a
// pending entry at line -1 in the middle of the list; the removals that follow
// then miss their entries, the dead ones stay for good, and lookups of other
// lines fail: highlights above a search match lose their colours. Reading the
// list makes the emulator apply what is pending, so each removal is complete
// before anything can dispose its marker.
function settleDecorationRemovals(term: Terminal): void {
  try {
    const service = (term as unknown as { _core?: { _decorationService?: { decorations?: unknown } } })._core?._decorationService;
    void service?.decorations;
  } catch {
    // An emulator without that list loses nothing by skipping this.
  }
}

function rawLines(term: Terminal): RawLines | undefined {
  try {
    const core = (term as unknown as { _core?: { _bufferService?: { buffers?: { normal?: { lines?: RawLines } } } } })._core;
    const lines = core?._bufferService?.buffers?.normal?.lines;
    return lines && typeof lines.get === 'function' ? lines : undefined;
  } catch {
    return undefined;
  }
}

export function attachHighlighter(term: Terminal, foreground: () => string | undefined = () => undefined): Highlighter {
  let rules: CompiledRule[] | undefined;
  let entries: Entry[] = [];
  let slow = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;
  let warned = false;
  const subscriptions: IDisposable[] = [];

  const alternate = () => term.buffer.active.type === 'alternate';

  function rawLineAt(marker: IMarker): RawLine | undefined {
    if (marker.isDisposed || marker.line < 0) return undefined;
    return rawLines(term)?.get(marker.line);
  }

  function cellChars(marker: IMarker, col: number): string | undefined {
    if (marker.isDisposed || marker.line < 0) return undefined;
    return term.buffer.normal.getLine(marker.line)?.getCell(col)?.getChars();
  }

  function unstyle(r: Restyle): boolean {
    const raw = rawLineAt(r.marker);
    if (!raw || cellChars(r.marker, r.col) !== r.chars) return false;
    raw._data[r.col * 3 + 1] = raw._data[r.col * 3 + 1]! & ~r.fgBits;
    raw._data[r.col * 3 + 2] = raw._data[r.col * 3 + 2]! & ~r.bgBits;
    return true;
  }

  function removeEntry(e: Entry): boolean {
    let changed = false;
    for (const r of e.restyled) changed = unstyle(r) || changed;
    for (const d of e.decorations) d.dispose();
    for (const m of e.rowMarkers) m.dispose();
    e.marker.dispose();
    return changed;
  }

  function redraw() {
    if (!alternate()) term.refresh(0, term.rows - 1);
  }

  function clearAll() {
    let changed = false;
    for (const e of entries) changed = removeEntry(e) || changed;
    entries = [];
    if (changed) redraw();
  }

  function schedule(ms: number) {
    if (disposed || !rules || rules.length === 0 || timer !== undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      pass();
    }, ms);
  }

  function cancel() {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function stillStyled(e: Entry): boolean {
    for (const r of [e.restyled[0], e.restyled[e.restyled.length - 1]]) {
      if (!r) continue;
      const raw = rawLineAt(r.marker);
      if (!raw || cellChars(r.marker, r.col) !== r.chars) return false;
      if ((raw._data[r.col * 3 + 1]! & r.fgBits) !== r.fgBits || (raw._data[r.col * 3 + 2]! & r.bgBits) !== r.bgBits) return false;
    }
    return true;
  }

  function markerAt(absRow: number): IMarker | undefined {
    const buf = term.buffer.active;
    return term.registerMarker(absRow - (buf.baseY + buf.cursorY));
  }

  function drawEntry(first: number, text: string, chars: LineChar[], rows: number): Entry | undefined {
    const matches = findHighlightMatches(text, rules!, slow);
    if (matches.length === 0) return undefined;
    const marker = markerAt(first);
    if (!marker) return undefined;
    const entry: Entry = { marker, text, rows, decorations: [], rowMarkers: [], restyled: [] };
    const rowMarkers = new Map<number, IMarker>();
    const rowMarker = (row: number) => {
      let m = rowMarkers.get(row);
      if (!m) {
        m = row === first ? marker : markerAt(row);
        if (m && row !== first) entry.rowMarkers.push(m);
        if (m) rowMarkers.set(row, m);
      }
      return m;
    };
    const lines = rules!.some((r) => r.bold || r.italic) ? rawLines(term) : undefined;
    if (!lines && !warned && rules!.some((r) => r.bold || r.italic)) {
      warned = true;
      console.warn('highlighting: this xterm build does not expose cell attributes; bold and italic rules show without weight or slant');
    }
    const cell: { c?: IBufferCell } = {};
    for (const m of matches) {
      let i = m.start;
      while (i < m.end) {
        const row = chars[i]!.row;
        let j = i;
        while (j + 1 < m.end && chars[j + 1]!.row === row) j++;
        const startCol = chars[i]!.col;
        const width = chars[j]!.col + chars[j]!.width - startCol;
        const rm = rowMarker(row);
        if (rm) {
          const { fg, bg, underline, bold, italic } = m.rule;
          if (fg || bg || underline) {
            const deco = term.registerDecoration({
              marker: rm,
              x: startCol,
              width,
              layer: 'bottom',
              ...(bg ? { backgroundColor: bg } : {}),
              ...(fg ? { foregroundColor: fg } : {}),
            });
            if (deco) {
              deco.onRender((el) => {
                el.classList.add('qor-hl');
                if (underline) el.style.boxShadow = `inset 0 -1px 0 ${fg ?? foreground() ?? '#e6e6e6'}`;
              });
              entry.decorations.push(deco);
            }
          }
          const raw = lines?.get(row);
          if (raw && (bold || italic)) {
            const line = term.buffer.normal.getLine(row);
            for (let col = startCol; col < startCol + width; col++) {
              const fgWord = raw._data[col * 3 + 1];
              const bgWord = raw._data[col * 3 + 2];
              if (fgWord === undefined || bgWord === undefined) break;
              const fgBits = bold && !(fgWord & FG_BOLD) ? FG_BOLD : 0;
              const bgBits = italic && !(bgWord & BG_ITALIC) ? BG_ITALIC : 0;
              if (!fgBits && !bgBits) continue;
              raw._data[col * 3 + 1] = fgWord | fgBits;
              raw._data[col * 3 + 2] = bgWord | bgBits;
              cell.c = line?.getCell(col, cell.c);
              entry.restyled.push({ marker: rm, col, chars: cell.c?.getChars() ?? '', fgBits, bgBits });
            }
          }
        }
        i = j + 1;
      }
    }
    return entry;
  }

  function pass() {
    if (disposed) return;
    if (!rules || rules.length === 0 || alternate()) {
      clearAll();
      return;
    }
    const started = performance.now();
    const buf = term.buffer.active;
    let y = buf.viewportY;
    const end = Math.min(buf.viewportY + term.rows, buf.length);
    for (let up = 0; up < MAX_LOOKBACK_ROWS && y > 0 && buf.getLine(y)?.isWrapped; up++) y--;
    const byLine = new Map<number, Entry>();
    for (const e of entries) if (!e.marker.isDisposed && e.marker.line >= 0) byLine.set(e.marker.line, e);
    const kept = new Set<Entry>();
    const drawn: Entry[] = [];
    let restyledAny = false;
    let finished = true;
    const cell: { c?: IBufferCell } = {};
    while (y < end) {
      if (performance.now() - started > PASS_BUDGET_MS) {
        finished = false;
        break;
      }
      const first = y;
      let text = '';
      const chars: LineChar[] = [];
      let rows = 0;
      do {
        const line = buf.getLine(y);
        if (!line) break;
        for (let col = 0; col < line.length; col++) {
          cell.c = line.getCell(col, cell.c);
          const c = cell.c;
          const width = c?.getWidth() ?? 1;
          if (!c || width === 0) continue;
          const s = c.getChars() || ' ';
          for (let k = 0; k < s.length; k++) chars.push({ col, width, row: y });
          text += s;
          if (text.length > MAX_LINE_CHARS + 1) break;
        }
        rows++;
        y++;
      } while (rows < MAX_WRAPPED_ROWS && y < buf.length && buf.getLine(y)?.isWrapped);
      const trimmed = text.replace(/\s+$/, '');
      const old = byLine.get(first);
      if (old && old.text === trimmed && old.rows === rows && stillStyled(old)) {
        kept.add(old);
        continue;
      }
      if (old) {
        restyledAny = removeEntry(old) || restyledAny;
        byLine.delete(first);
        entries = entries.filter((e) => e !== old);
      }
      if (!trimmed.trim() || trimmed.length > MAX_LINE_CHARS) continue;
      const entry = drawEntry(first, trimmed, chars.slice(0, trimmed.length), rows);
      if (entry) {
        drawn.push(entry);
        if (entry.restyled.length) restyledAny = true;
      }
    }
    if (finished) {
      for (const e of entries) if (!kept.has(e)) restyledAny = removeEntry(e) || restyledAny;
      entries = [...kept, ...drawn];
    } else {
      entries = [...entries, ...drawn];
      schedule(RETRY_MS);
    }
    if (restyledAny) redraw();
  }

  // Everything drawn goes before the emulator resizes, clears or resets, so
  // no restyled cell outlives the text it was set for.
  const wrap = <K extends 'resize' | 'clear' | 'reset'>(name: K) => {
    const original = term[name].bind(term) as (...args: unknown[]) => void;
    (term as unknown as Record<K, (...args: unknown[]) => void>)[name] = (...args: unknown[]) => {
      clearAll();
      original(...args);
    };
    return () => {
      (term as unknown as Record<K, unknown>)[name] = original;
    };
  };
  const unwraps = [wrap('resize'), wrap('clear'), wrap('reset')];

  // Every decoration of this terminal, whoever registers it, settles its
  // removal at once (see settleDecorationRemovals). The emulator's own
  // listener runs first, so the removal is queued by then.
  const registerDecoration = term.registerDecoration.bind(term);
  term.registerDecoration = (options) => {
    const decoration = registerDecoration(options);
    decoration?.onDispose(() => settleDecorationRemovals(term));
    return decoration;
  };
  unwraps.push(() => {
    term.registerDecoration = registerDecoration;
  });

  subscriptions.push(
    term.onWriteParsed(() => schedule(AFTER_OUTPUT_MS)),
    term.onScroll(() => schedule(AFTER_SCROLL_MS)),
    // The wrapped resize has already cleared.
    term.onResize(() => schedule(AFTER_RESIZE_MS)),
    term.buffer.onBufferChange((b) => {
      if (b.type === 'alternate') {
        cancel();
        clearAll();
      } else schedule(0);
    }),
    term.parser.registerCsiHandler({ final: 'J' }, (params) => {
      if (params[0] === 3) clearAll();
      return false;
    }),
    term.parser.registerEscHandler({ final: 'c' }, () => {
      clearAll();
      return false;
    }),
  );
  const viewport = term.element?.querySelector('.xterm-viewport');
  const onViewportScroll = () => schedule(AFTER_SCROLL_MS);
  viewport?.addEventListener('scroll', onViewportScroll);

  return {
    setRules(next) {
      cancel();
      clearAll();
      slow = new Set();
      rules = next && next.length ? next : undefined;
      if (rules) schedule(0);
    },
    dispose() {
      disposed = true;
      cancel();
      clearAll();
      for (const s of subscriptions) s.dispose();
      for (const u of unwraps) u();
      viewport?.removeEventListener('scroll', onViewportScroll);
    },
  };
}
