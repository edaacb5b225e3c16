// @vitest-environment jsdom

import { Terminal } from '@xterm/xterm';
import { describe, expect, it, vi } from 'vitest';

import { OutputWriter } from './output_writer';

const bytes = (text: string) => new TextEncoder().encode(text);

// An emulator stand-in that keeps what it was given and finishes a write
// only when told to, as a busy emulator would.
function recordingSink() {
  const writes: Uint8Array[] = [];
  const done: (() => void)[] = [];
  return {
    writes,
    write: (b: Uint8Array, d: () => void) => {
      writes.push(b);
      done.push(d);
    },
    finishAll: () => done.splice(0).forEach((d) => d()),
  };
}

describe('output writer', () => {
  it('writes at once when idle, then what arrived meanwhile in order, one capped write at a time', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
    const host = document.createElement('div');
    document.body.append(host);
    const term = new Terminal({ cols: 40, rows: 4, allowProposedApi: true });
    term.open(host);
    const sizes: number[] = [];
    let unparsed = 0;
    const writer = new OutputWriter(
      (b, done) => {
        expect(unparsed).toBe(0);
        sizes.push(b.length);
        unparsed++;
        term.write(b, () => {
          unparsed--;
          done();
        });
      },
      () => undefined,
      8,
    );
    // "é" and "→" are two and three bytes: the write size splits both.
    for (const piece of ['ab', 'cdefg', 'h\u00e9ij', 'k\u2192l', 'mnopqrstuvwx', 'yz']) writer.push(bytes(piece));
    writer.push(new Uint8Array(0));
    for (let i = 0; i < 100 && (unparsed || writer.backlog.bytes); i++) await new Promise((r) => setTimeout(r, 5));
    expect(term.buffer.active.getLine(0)!.translateToString(true)).toBe('abcdefgh\u00e9ijk\u2192lmnopqrstuvwxyz');
    // The first piece found the emulator idle; the rest were joined.
    expect(sizes).toEqual([2, 8, 8, 8, 5]);
    expect(writer.backlog.bytes).toBe(0);
    term.dispose();
    host.remove();
  });

  it('pauses the session once past 4 MiB and resumes it once under 1 MiB', () => {
    const sink = recordingSink();
    const pauses: boolean[] = [];
    const writer = new OutputWriter(sink.write, (p) => pauses.push(p), 512 * 1024);
    for (let i = 0; i < 5 * 16; i++) writer.push(new Uint8Array(64 * 1024));
    expect(pauses).toEqual([true]);
    for (let i = 0; i < 20 && pauses.length < 2; i++) sink.finishAll();
    expect(pauses).toEqual([true, false]);
    // 5 MiB less what was processed: resumed as the backlog fell under 1 MiB.
    expect(writer.backlog.bytes).toBeLessThan(1024 * 1024);
    expect(writer.backlog.bytes).toBeGreaterThanOrEqual(512 * 1024);
    for (let i = 0; i < 20 && writer.backlog.bytes > 0; i++) sink.finishAll();
    expect(sink.writes.reduce((n, w) => n + w.length, 0)).toBe(5 * 1024 * 1024);
    expect(pauses).toEqual([true, false]);
  });

  it('drops output not yet handed over when a replay replaces the screen', () => {
    const sink = recordingSink();
    const pauses: boolean[] = [];
    const writer = new OutputWriter(sink.write, (p) => pauses.push(p), 1024 * 1024);
    writer.push(new Uint8Array(3 * 1024 * 1024).fill(0x61));
    writer.push(new Uint8Array(2 * 1024 * 1024).fill(0x62));
    expect(pauses).toEqual([true]);
    writer.discardQueued();
    writer.push(bytes('replay'));
    // Only the first megabyte was handed over; it is still being parsed.
    sink.finishAll();
    expect(pauses).toEqual([true, false]);
    sink.finishAll();
    expect(sink.writes.map((w) => w.length)).toEqual([1024 * 1024, 6]);
    expect(new TextDecoder().decode(sink.writes[1])).toBe('replay');
    expect(writer.backlog.bytes).toBe(0);
  });

  it('writes nothing after take-down', () => {
    const sink = recordingSink();
    const writer = new OutputWriter(sink.write, () => undefined);
    writer.push(bytes('first'));
    writer.push(bytes('late'));
    writer.stop();
    writer.push(bytes('later'));
    sink.finishAll();
    expect(sink.writes.map((w) => new TextDecoder().decode(w))).toEqual(['first']);
  });
});
