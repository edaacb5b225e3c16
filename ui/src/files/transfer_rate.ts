// Bytes a second as the page sees them move: a folder of small files
// copies each file in less time than the engine takes to measure its
// speed, so the transfers' own speeds add up to nothing while megabytes
// go by. The bytes moved, sampled as changes are applied, give the rate
// over the last few seconds instead.

const WINDOW_MS = 3000;
// Less than this between the first and the last sample tells nothing yet.
const SHORTEST_MS = 500;
// While bytes move the engine reports ten times a second, and every report
// samples every batch with work left. A longer silence means nothing moved
// for a while: the bytes of the sample that ends it moved at some moment
// within it, so the time before it says nothing about their speed; and once
// that long has passed since bytes last moved, nothing is moving now.
export const SILENCE_MS = 1000;

export class ByteRate {
  private samples: Array<[at: number, moved: number]> = [];
  private movedAt: number | null = null;
  // When the count last changed (or was first seen), and how long it had
  // stood before that change.
  private changedAt: number | null = null;
  private changeGap = 0;
  private lastMoved: number | null = null;

  add(at: number, moved: number): void {
    if (moved !== this.lastMoved) {
      if (this.changedAt !== null) this.changeGap = at - this.changedAt;
      this.changedAt = at;
      this.lastMoved = moved;
    }
    const last = this.samples[this.samples.length - 1];
    // Fewer bytes than before: transfers left the list (cleared, or read
    // again). The rate starts over from here; so it does after a silence.
    if (last && (moved < last[1] || at - last[0] > SILENCE_MS)) this.samples = [];
    else if (last && moved > last[1]) {
      this.movedAt = at;
      // Every sample before these bytes holds one count: the copy stood
      // still (its folders being listed, say) while the list kept changing,
      // and starts moving now. Its speed is timed from the last of them, not
      // from the first.
      if (this.samples[0]![1] === last[1]) this.samples = [last];
    }
    if (last && at <= last[0] && this.samples.length > 0) {
      this.samples[this.samples.length - 1] = [last[0], moved];
      return;
    }
    this.samples.push([at, moved]);
    // Keep one sample at or before the window's start, so the rate spans it.
    while (this.samples.length > 2 && at - this.samples[1]![0] >= WINDOW_MS) this.samples.shift();
  }

  // Bytes a second over the window ending at `at`; 0 when nothing moved
  // lately or it has not been watched long enough.
  perSecond(at: number): number {
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    if (!first || !last || this.movedAt === null || at - this.movedAt > SILENCE_MS) return 0;
    const span = last[0] - first[0];
    if (span < SHORTEST_MS) return 0;
    return ((last[1] - first[1]) * 1000) / span;
  }

  // Whether the bytes have stood still well past how often they moved: a
  // transfer reports its speed only as its bytes arrive, so the speed it
  // last reported is old news by then. A slow link that delivers a large
  // piece every few seconds is not stalled between its pieces.
  stalled(at: number): boolean {
    return this.changedAt !== null && at - this.changedAt > Math.max(SILENCE_MS, 2 * this.changeGap);
  }
}
