// Hands a session's output to its emulator one write at a time: what arrived
// while the emulator was busy goes in joined, in order, in writes of at most
// WRITE_BYTES, so a flood costs few parse calls instead of one per message,
// and the emulator never holds more than one write of it. The emulator parses
// in slices of its own and lets the page draw, take keystrokes and serve the
// other terminals between them; a small write keeps each slice short.
// Waiting for animation frames instead was measured: it left the page idle
// between frames and drew a flood at half the speed. Bytes count against the
// backlog from the moment they arrive until the emulator has processed them,
// so flow control sees what waits here as well as what waits inside the
// emulator.

import { Backlog } from './terminal_rules';

export const WRITE_BYTES = 64 * 1024;

export class OutputWriter {
  private pieces: Uint8Array[] = [];
  private head = 0;
  private queued = 0;
  private writing = false;
  private stopped = false;
  readonly backlog = new Backlog();

  constructor(
    // Writes to the emulator; `done` runs once it has processed the bytes.
    private readonly write: (bytes: Uint8Array, done: () => void) => void,
    // Told true when the session must stop sending, false when it may go on.
    private readonly pause: (paused: boolean) => void,
    private readonly writeBytes = WRITE_BYTES,
  ) {}

  // New output, appended after everything before it. An idle emulator takes
  // it at once, so the echo of a key waits for nothing.
  push(bytes: Uint8Array): void {
    if (this.stopped || bytes.length === 0) return;
    this.pieces.push(bytes);
    this.queued += bytes.length;
    if (this.backlog.added(bytes.length)) this.pause(true);
    if (!this.writing) this.flush();
  }

  // The screen is about to be replaced: output that has not reached the
  // emulator yet is part of what replaces it, so it is dropped.
  discardQueued(): void {
    const n = this.queued;
    this.pieces = [];
    this.head = 0;
    this.queued = 0;
    if (n > 0) this.processed(n);
  }

  // Take-down: nothing more is written; the caller resumes a paused session.
  stop(): void {
    this.stopped = true;
    this.pieces = [];
    this.head = 0;
    this.queued = 0;
  }

  private flush(): void {
    if (this.stopped || this.queued === 0) return;
    const bytes = this.take(Math.min(this.queued, this.writeBytes));
    this.writing = true;
    this.write(bytes, () => {
      this.writing = false;
      this.processed(bytes.length);
      this.flush();
    });
  }

  // The first n queued bytes as one array; a piece that crosses n is split.
  private take(n: number): Uint8Array {
    const first = this.pieces[this.head]!;
    let out: Uint8Array;
    if (first.length === n) {
      this.head++;
      out = first;
    } else {
      out = new Uint8Array(n);
      let filled = 0;
      while (filled < n) {
        const piece = this.pieces[this.head]!;
        const part = Math.min(piece.length, n - filled);
        out.set(part === piece.length ? piece : piece.subarray(0, part), filled);
        filled += part;
        if (part === piece.length) this.head++;
        else this.pieces[this.head] = piece.subarray(part);
      }
    }
    this.queued -= n;
    if (this.head === this.pieces.length) {
      this.pieces = [];
      this.head = 0;
    } else if (this.head > 1024) {
      this.pieces = this.pieces.slice(this.head);
      this.head = 0;
    }
    return out;
  }

  private processed(n: number): void {
    if (this.backlog.processed(n) && !this.stopped) this.pause(false);
  }
}
