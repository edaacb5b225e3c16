import { describe, expect, it } from 'vitest';

import {
  canSplit,
  dragRatio,
  keyRatio,
  layoutPanes,
  leaf,
  leaves,
  minSize,
  paneNeighbour,
  removeLeaf,
  splitGrid,
} from './pane_layout';
import type { PaneLayout, SplitDir } from './types';

const split = (id: string, dir: SplitDir, a: PaneLayout, b: PaneLayout, ratio = 0.5): PaneLayout => ({
  kind: 'split',
  id,
  dir,
  ratio,
  a,
  b,
});

// One pane on the left, two stacked on the right.
const leftAndStack = split('root', 'horizontal', leaf('L'), split('right', 'vertical', leaf('T'), leaf('B')));

describe('removing a leaf', () => {
  it('replaces a direct parent with the sibling', () => {
    const r = removeLeaf(leftAndStack, 'L');
    expect(r.layout).toBe((leftAndStack as { b: PaneLayout }).b);
    expect(leaves(r.sibling!)).toEqual(['T', 'B']);
  });

  it('rebuilds the path for a deeper leaf and reports its sibling', () => {
    const r = removeLeaf(leftAndStack, 'T');
    expect(r.layout).toEqual(split('root', 'horizontal', leaf('L'), leaf('B')));
    expect(r.sibling).toEqual(leaf('B'));
  });

  it('leaves nothing when the only leaf goes, and the tree alone for an unknown one', () => {
    expect(removeLeaf(leaf('x'), 'x').layout).toBeNull();
    expect(removeLeaf(leftAndStack, 'nope').layout).toBe(leftAndStack);
  });
});

describe('pane geometry', () => {
  it('divides the space less the splitter by the ratio', () => {
    const g = layoutPanes(split('s', 'horizontal', leaf('a'), leaf('b'), 0.25), 1004, 500);
    expect(g.panes).toEqual([
      { session: 'a', x: 0, y: 0, w: 250, h: 500 },
      { session: 'b', x: 254, y: 0, w: 750, h: 500 },
    ]);
    expect(g.splitters[0]).toMatchObject({ id: 's', x: 250, w: 4, h: 500, space: 1000, min: 0.12, max: 0.88 });
  });

  it('keeps both minimums when the ratio would squeeze one side', () => {
    const g = layoutPanes(split('s', 'vertical', leaf('a'), leaf('b'), 0.02), 300, 404);
    expect(g.panes[0]!.h).toBe(64);
    expect(g.panes[1]!.h).toBe(400 - 64);
  });

  it('splits evenly and never below zero when the space is too small for both', () => {
    const g = layoutPanes(split('s', 'horizontal', leaf('a'), leaf('b'), 0.9), 200, 100);
    expect(g.splitters[0]).toMatchObject({ min: 0.5, max: 0.5 });
    expect(g.panes[0]!.w + g.panes[1]!.w).toBe(196);
    expect(g.panes[0]!.w).toBe(Math.round(196 * 0.9));
  });

  it('counts nested minimums along and across a split', () => {
    expect(minSize(leftAndStack)).toEqual({ w: 120 + 120 + 4, h: 64 + 64 + 4 });
  });

  it('stops a dragged splitter where the smaller side keeps its minimum width', () => {
    const g = layoutPanes(split('s', 'horizontal', leaf('a'), leaf('b')), 604, 300);
    const s = g.splitters[0]!;
    expect(dragRatio(s, 590)).toBeCloseTo(1 - 120 / 600);
    expect(dragRatio(s, -50)).toBeCloseTo(120 / 600);
    expect(dragRatio(s, 300)).toBeCloseTo(0.5);
  });

  it.each([
    ['ArrowRight', false, 0.52],
    ['ArrowLeft', true, 0.4],
    ['ArrowDown', false, undefined],
    ['Home', false, 0.2],
    ['End', false, 0.8],
    ['Enter', false, 0.5],
  ])('key %s (shift %s) on a side-by-side splitter gives %s', (key, shift, want) => {
    const s = layoutPanes(split('s', 'horizontal', leaf('a'), leaf('b')), 604, 300).splitters[0]!;
    const got = keyRatio(s, 0.5, key, shift);
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(want);
  });
});

describe('pane neighbours', () => {
  it.each([
    ['L', 'right', 'T'],
    ['B', 'left', 'L'],
    ['T', 'down', 'B'],
    ['B', 'up', 'T'],
    ['T', 'right', undefined],
    ['L', 'up', undefined],
  ] as const)('from %s going %s reaches %s', (from, dir, to) => {
    expect(paneNeighbour(leftAndStack, from, dir)).toBe(to);
  });

  it('prefers the larger overlap over the nearer top edge', () => {
    const layout = split('root', 'horizontal', leaf('L'), split('right', 'vertical', leaf('T'), leaf('B'), 0.3));
    expect(paneNeighbour(layout, 'L', 'right')).toBe('B');
  });

  it('prefers the nearest pane over a farther one with more overlap', () => {
    const layout = split('r', 'horizontal', leaf('A'), split('r2', 'horizontal', split('m', 'vertical', leaf('M1'), leaf('M2'), 0.5), leaf('Far')));
    expect(paneNeighbour(layout, 'A', 'right')).toBe('M1');
  });
});

describe('splitting', () => {
  it.each([
    ['horizontal', 243, 500, false],
    ['horizontal', 244, 10, true],
    ['vertical', 500, 131, false],
    ['vertical', 500, 132, true],
    ['horizontal', 0, 0, true],
  ] as const)('%s split of %sx%s allowed: %s', (dir, w, h, ok) => {
    expect(canSplit(dir, w, h)).toBe(ok);
  });

  it.each([
    ['horizontal', { cols: 20, rows: 30 }, { cols: 20, rows: 30 }],
    ['horizontal', { cols: 121, rows: 30 }, { cols: 60, rows: 30 }],
    ['vertical', { cols: 80, rows: 24 }, { cols: 80, rows: 11 }],
    ['vertical', { cols: 80, rows: 8 }, { cols: 80, rows: 5 }],
  ] as const)('%s split of %o opens %o', (dir, grid, want) => {
    expect(splitGrid(dir, grid)).toEqual(want);
  });
});
