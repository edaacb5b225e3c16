// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';

import { eraseEcho, hideNextCommandEcho } from './echo';
import { terminalHandles } from './pane_state';

let term: Terminal;

afterEach(() => {
  terminalHandles.delete('s1');
  term.dispose();
});

function start(rows: number) {
  term = new Terminal({ cols: 20, rows, allowProposedApi: true });
  terminalHandles.set('s1', { term, host: document.createElement('div'), copySelection() {}, pasteFromClipboard() {}, openSearch() {}, focus() {} });
}

const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
const settle = () => write('');

function screen(): string[] {
  const b = term.buffer.active;
  const out: string[] = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
  while (out.length > 0 && out[out.length - 1] === '') out.pop();
  return out;
}

const HOOK = ' __qor_osc7() { printf something long enough to wrap twice; }';
const REPORT = '\x1b]7;file://h/tmp\x1b\\';

describe('the echo of a typed hook', () => {
  it.each([
    ['the prompt comes with the report', [`${HOOK}\r\n`, `${REPORT}$ `]],
    ['the prompt comes after the report', [`${HOOK}\r\n`, REPORT, '$ ']],
  ])('is taken back when %s', async (_name, chunks) => {
    start(10);
    await write('before\r\n$ ');
    hideNextCommandEcho('s1');
    for (const chunk of chunks) await write(chunk);
    await settle();
    await settle();
    expect(screen()).toEqual(['before', '$ ']);
    expect([term.buffer.active.cursorY, term.buffer.active.cursorX]).toEqual([1, 2]);
    // What is typed next lands on the prompt's line.
    await write('ls');
    expect(screen()).toEqual(['before', '$ ls']);
  });

  it('takes back what is still on the screen after it scrolled', async () => {
    start(3);
    await write('a\r\nb\r\n$ ');
    hideNextCommandEcho('s1');
    await write(`${HOOK}\r\n${REPORT}$ `);
    await settle();
    await settle();
    const shown = screen();
    expect(shown.at(-1)).toBe('$ ');
    expect(shown.join('\n')).not.toContain('printf');
  });

  it('stays without a report, and a later report is left alone', async () => {
    start(10);
    await write('$ ');
    hideNextCommandEcho('s1', 0);
    await new Promise((r) => setTimeout(r, 5));
    await write(`${HOOK}\r\n${REPORT}$ `);
    await settle();
    await settle();
    expect(screen().join('')).toContain('printf');
  });

  it.each([
    [5, 8, 0, '\x1b7\x1b[6;1H\x1b[3M\x1b8\x1b[3A'],
    [2, 8, 4, '\x1b7\x1b[1;1H\x1b[4M\x1b8\x1b[4A'],
    [5, 5, 0, ''],
  ])('from line %i to %i with the screen at %i', (from, to, base, sequence) => {
    term = new Terminal();
    expect(eraseEcho(from, to, base)).toBe(sequence);
  });
});
