// @vitest-environment jsdom

import { SearchAddon } from '@xterm/addon-search';
import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { compileHighlightRule, type CompiledRule } from './highlight_match';
import { attachHighlighter, type Highlighter } from './highlighter';

// Passes run on timers; a busy machine can stretch them well past their delays.
vi.setConfig({ testTimeout: 20_000 });

let term: Terminal;
let hl: Highlighter;
let host: HTMLElement;

const rule = (pattern: string, style: { bold?: boolean; italic?: boolean; foreground?: string | null }): CompiledRule =>
  compileHighlightRule({
    id: pattern,
    pattern,
    ignoreCase: false,
    enabled: true,
    style: { foreground: null, background: null, bold: false, italic: false, underline: false, ...style },
  })!;

const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
// Waits for the highlighter's timer-driven pass to reach what `done` looks for.
async function settled(done: () => boolean) {
  for (let i = 0; i < 800 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
}

function bold(row: number, from: number, to: number, buffer = term.buffer.normal): boolean[] {
  const line = buffer.getLine(row)!;
  const out: boolean[] = [];
  for (let x = from; x < to; x++) out.push(line.getCell(x)!.isBold() !== 0);
  return out;
}

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
  host = document.createElement('div');
  document.body.append(host);
  term = new Terminal({ cols: 40, rows: 6, allowProposedApi: true });
  term.open(host);
  hl = attachHighlighter(term);
});

afterEach(() => {
  hl.dispose();
  term.dispose();
  host.remove();
});

describe('highlighter', () => {
  it('makes matches bold in the cells only, and restores them when switched off', async () => {
    await write('an ERROR here\r\n');
    hl.setRules([rule('ERROR', { bold: true })]);
    await settled(() => bold(0, 3, 4)[0]!);
    expect(bold(0, 0, 10)).toEqual([false, false, false, true, true, true, true, true, false, false]);
    expect(term.buffer.normal.getLine(0)!.translateToString(true)).toBe('an ERROR here');
    hl.setRules(undefined);
    expect(bold(0, 0, 10).some(Boolean)).toBe(false);
  });

  it('leaves text the host made bold as it was', async () => {
    await write('\x1b[1mERROR\x1b[0m ERROR\r\n');
    hl.setRules([rule('ERROR', { bold: true })]);
    await settled(() => bold(0, 6, 7)[0]!);
    expect(bold(0, 0, 11)).toEqual(Array(11).fill(true).map((_, i) => i !== 5));
    hl.setRules(undefined);
    expect(bold(0, 0, 11)).toEqual(Array(11).fill(false).map((_, i) => i < 5));
  });

  it('draws nothing in a full-screen program and redraws after it', async () => {
    await write('ERROR one\r\n');
    hl.setRules([rule('ERROR', { bold: true })]);
    await settled(() => bold(0, 0, 1)[0]!);
    expect(bold(0, 0, 5).every(Boolean)).toBe(true);
    await write('\x1b[?1049h');
    expect(bold(0, 0, 5).some(Boolean)).toBe(false);
    await write('ERROR in vim');
    await new Promise((r) => setTimeout(r, 150));
    expect(bold(0, 0, 5, term.buffer.alternate).some(Boolean)).toBe(false);
    await write('\x1b[?1049l');
    await settled(() => bold(0, 0, 1)[0]!);
    expect(bold(0, 0, 5).every(Boolean)).toBe(true);
  });

  it('joins a wrapped line so a match across the wrap is found', async () => {
    await write(`${'x'.repeat(36)}FAILURE\r\n`);
    hl.setRules([rule('FAILURE', { bold: true })]);
    await settled(() => bold(1, 2, 3)[0]!);
    expect(bold(0, 36, 40)).toEqual([true, true, true, true]);
    expect(bold(1, 0, 3)).toEqual([true, true, true]);
  });

  // What the user sees: the colour the renderer gives the first cell of
  // ERROR on each row.
  async function drawnColours(rows: number): Promise<string[]> {
    term.refresh(0, term.rows - 1);
    await new Promise((r) => requestAnimationFrame(() => r(undefined)));
    return Array.from(host.querySelectorAll('.xterm-rows > div'))
      .slice(0, rows)
      .map((row) => Array.from(row.querySelectorAll('span')).find((s) => s.textContent?.startsWith('E'))?.style.color ?? '');
  }

  it('keeps its colours on every row while the search bar clears and finds again', async () => {
    const search = new SearchAddon();
    term.loadAddon(search);
    for (let i = 0; i < 5; i++) await write(`r${i} ERROR${i === 4 ? ' needle' : ''}\r\n`);
    hl.setRules([rule('ERROR', { foreground: '#ff0000' })]);
    const red = Array(5).fill('rgb(255, 0, 0)');
    for (let i = 0; i < 100 && (await drawnColours(5)).join() !== red.join(); i++) await new Promise((r) => setTimeout(r, 10));
    const decorations = {
      matchBackground: '#5c4a12',
      matchBorder: '#8a6d1a',
      matchOverviewRuler: '#d18616',
      activeMatchBackground: '#a8761f',
      activeMatchBorder: '#ffd33d',
      activeMatchColorOverviewRuler: '#ffd33d',
    };
    // Typing, clearing the field and typing again, as the search bar does.
    for (const query of ['n', 'ne', 'nee', '', 'n', 'ne']) {
      if (query) search.findNext(query, { incremental: true, decorations });
      else search.clearDecorations();
    }
    expect(await drawnColours(5)).toEqual(red);
    search.clearDecorations();
    expect(await drawnColours(5)).toEqual(red);
  });

  it('never takes away what the host drew over a highlight', async () => {
    await write('ERROR');
    hl.setRules([rule('ERROR', { bold: true })]);
    await settled(() => bold(0, 0, 1)[0]!);
    expect(bold(0, 0, 5).every(Boolean)).toBe(true);
    // The host rewrites the line in its own bold: the old entry goes, the
    // cells keep the host's weight.
    await write('\r\x1b[1mOKAY!\x1b[0m');
    await new Promise((r) => setTimeout(r, 150));
    hl.setRules(undefined);
    expect(bold(0, 0, 5)).toEqual([true, true, true, true, true]);
  });
});
