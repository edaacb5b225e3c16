import { describe, expect, it } from 'vitest';

import { scrollToShow, visibleSlice } from './windowed';

describe('the rows in view', () => {
  it.each<[string, number, number, number, number, { first: number; last: number }]>([
    ['the top of a long list', 10_000, 0, 300, 30, { first: 0, last: 20 }],
    ['far down', 10_000, 3000 * 30, 300, 30, { first: 2990, last: 3020 }],
    ['the end', 10_000, 9990 * 30, 300, 30, { first: 9980, last: 10_000 }],
    ['a short list', 4, 0, 300, 30, { first: 0, last: 4 }],
    ['an empty list', 0, 0, 300, 30, { first: 0, last: 0 }],
    ['a view scrolled past the end of a list that shrank', 50, 40_000, 300, 22, { first: 50, last: 50 }],
    ['a bounce above the top', 1000, -40, 320, 16, { first: 0, last: 30 }],
    ['forty thousand output lines, half way', 40_080, 20_000 * 16, 320, 16, { first: 19_990, last: 20_030 }],
  ])('%s', (_name, count, scrollTop, height, rowHeight, range) => {
    const slice = visibleSlice(count, scrollTop, height, rowHeight);
    expect(slice).toMatchObject(range);
    // The room kept above and below is the rows not drawn.
    expect(slice.above + slice.below + (slice.last - slice.first) * rowHeight).toBe(count * rowHeight);
  });
});

describe('scrolling a row into view', () => {
  // Rows of 22 pixels under a 20-pixel sticky head, in a view 220 high:
  // rows 0 to 8 fit wholly at the top.
  it.each<[string, number, number, number | null]>([
    ['a row in view stays', 3, 0, null],
    ['the last row that fits wholly', 8, 0, null],
    ['the next one scrolls just far enough', 9, 0, 20 + 10 * 22 - 220],
    ['a row far below lands at the bottom', 5000, 0, 20 + 5001 * 22 - 220],
    ['a row above the view lands at the top', 10, 400, 220],
    ['the first row from far down', 0, 90_000, 0],
  ])('%s', (_name, index, scrollTop, to) => {
    expect(scrollToShow(index, 22, 20, scrollTop, 220)).toBe(to);
  });
});
