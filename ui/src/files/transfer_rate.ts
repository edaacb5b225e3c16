// Bytes a second as the page sees them move: a folder of small files
// copies each file in less time than the engine takes to measure its
// speed, so the transfers' own speeds add up to nothing while megabytes
// go by. The bytes moved, sampled as changes are applied, give the rate
// over the last few seconds instead.

const WINDOW_MS = 3000;
// Less than this between the first and the last sample tells nothing yet.
const SHORTEST_MS = 500;

export class ByteRate {
  private samples: Array<[at: number, moved: number]> = [];

  add(at: number, moved: number): void {
    const last = this.samples[this.samples.length - 1];
    // Fewer bytes than before: transfers left the list (cleared, or read
    // again). The rate starts over from here.
    if (last && moved < last[1]) this.samples = [];
    if (last && at <= last[0] && this.samples.length > 0) {
      this.samples[this.samples.length - 1] = [last[0], moved];
      return;
    }
    this.samples.push([at, moved]);
    // Keep one sample at or before the window's start, so the rate spans it.
    while (this.samples.length > 2 && at - this.samples[1]![0] >= WINDOW_MS) this.samples.shift();
  }

  // Bytes a second over the window ending at `at`; 0 when nothing moved in
  // it or it has not been watched long enough.
  perSecond(at: number): number {
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    if (!first || !last || at - last[0] > WINDOW_MS) return 0;
    const span = last[0] - first[0];
    if (span < SHORTEST_MS) return 0;
    return ((last[1] - first[1]) * 1000) / span;
  }
}
