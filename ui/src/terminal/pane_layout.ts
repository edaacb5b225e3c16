// The geometry of split panes: a tree of two-way splits, the pixel layout
// in a work area, the splitters' ranges, and which pane lies next to which.

import type { Grid, PaneLayout, SplitDir } from './types';

export const SPLITTER = 4;
export const LEAF_MIN_W = 120;
export const LEAF_MIN_H = 64;
// A pane must be at least this big to be split in two.
export const SPLIT_MIN_WIDTH = 244;
export const SPLIT_MIN_HEIGHT = 132;
export const RATIO_MIN = 0.02;
export const RATIO_MAX = 0.98;

const EPS = 0.000001;

export function leaf(session: string): PaneLayout {
  return { kind: 'leaf', session };
}

export function leaves(layout: PaneLayout): string[] {
  return layout.kind === 'leaf' ? [layout.session] : [...leaves(layout.a), ...leaves(layout.b)];
}

export function hasLeaf(layout: PaneLayout, session: string): boolean {
  return layout.kind === 'leaf' ? layout.session === session : hasLeaf(layout.a, session) || hasLeaf(layout.b, session);
}

// Replaces the leaf of `session` with `node`; the tree is copied along the path.
export function replaceLeaf(layout: PaneLayout, session: string, node: PaneLayout): PaneLayout {
  if (layout.kind === 'leaf') return layout.session === session ? node : layout;
  const a = replaceLeaf(layout.a, session, node);
  const b = replaceLeaf(layout.b, session, node);
  return a === layout.a && b === layout.b ? layout : { ...layout, a, b };
}

export interface Removal {
  // What is left, or null when the leaf was the whole layout.
  layout: PaneLayout | null;
  // The node that took the place of the removed leaf's parent.
  sibling: PaneLayout | null;
}

export function removeLeaf(layout: PaneLayout, session: string): Removal {
  if (layout.kind === 'leaf') return layout.session === session ? { layout: null, sibling: null } : { layout, sibling: null };
  if (layout.a.kind === 'leaf' && layout.a.session === session) return { layout: layout.b, sibling: layout.b };
  if (layout.b.kind === 'leaf' && layout.b.session === session) return { layout: layout.a, sibling: layout.a };
  const inA = removeLeaf(layout.a, session);
  if (inA.layout !== layout.a) return { layout: inA.layout ? { ...layout, a: inA.layout } : layout.b, sibling: inA.sibling };
  const inB = removeLeaf(layout.b, session);
  if (inB.layout !== layout.b) return { layout: inB.layout ? { ...layout, b: inB.layout } : layout.a, sibling: inB.sibling };
  return { layout, sibling: null };
}

export function clampRatio(ratio: number): number {
  return Math.min(RATIO_MAX, Math.max(RATIO_MIN, ratio));
}

export function setRatio(layout: PaneLayout, splitId: string, ratio: number): PaneLayout {
  if (layout.kind === 'leaf') return layout;
  if (layout.id === splitId) return { ...layout, ratio: clampRatio(ratio) };
  const a = setRatio(layout.a, splitId, ratio);
  const b = setRatio(layout.b, splitId, ratio);
  return a === layout.a && b === layout.b ? layout : { ...layout, a, b };
}

export interface Size {
  w: number;
  h: number;
}

export function minSize(layout: PaneLayout): Size {
  if (layout.kind === 'leaf') return { w: LEAF_MIN_W, h: LEAF_MIN_H };
  const a = minSize(layout.a);
  const b = minSize(layout.b);
  return layout.dir === 'horizontal'
    ? { w: a.w + b.w + SPLITTER, h: Math.max(a.h, b.h) }
    : { w: Math.max(a.w, b.w), h: a.h + b.h + SPLITTER };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PanePlacement extends Rect {
  session: string;
}

export interface SplitterPlacement extends Rect {
  id: string;
  dir: SplitDir;
  // Where the divided space starts (x or y) and how long it is, in pixels.
  origin: number;
  space: number;
  min: number;
  max: number;
}

export interface PaneGeometry {
  panes: PanePlacement[];
  splitters: SplitterPlacement[];
}

// The ratios a splitter may take: both children keep their minimum, or an
// even split when the space cannot hold both.
export function splitterBounds(space: number, minA: number, minB: number): { min: number; max: number } {
  if (space <= 0 || minA + minB > space) return { min: 0.5, max: 0.5 };
  return { min: minA / space, max: 1 - minB / space };
}

// Pixels of the first child of a split over `space` pixels.
export function firstChildSize(space: number, ratio: number, minA: number, minB: number): number {
  let size = Math.round(space * ratio);
  if (minA + minB <= space) size = Math.min(space - minB, Math.max(minA, size));
  return Math.min(space, Math.max(0, size));
}

export function layoutPanes(layout: PaneLayout, width: number, height: number): PaneGeometry {
  const out: PaneGeometry = { panes: [], splitters: [] };
  const place = (node: PaneLayout, r: Rect) => {
    if (node.kind === 'leaf') {
      out.panes.push({ session: node.session, ...r });
      return;
    }
    const across = node.dir === 'horizontal';
    const ma = minSize(node.a);
    const mb = minSize(node.b);
    const minA = across ? ma.w : ma.h;
    const minB = across ? mb.w : mb.h;
    const space = Math.max(0, (across ? r.w : r.h) - SPLITTER);
    const first = firstChildSize(space, node.ratio, minA, minB);
    const bounds = splitterBounds(space, minA, minB);
    if (across) {
      out.splitters.push({ id: node.id, dir: node.dir, x: r.x + first, y: r.y, w: SPLITTER, h: r.h, origin: r.x, space, ...bounds });
      place(node.a, { x: r.x, y: r.y, w: first, h: r.h });
      place(node.b, { x: r.x + first + SPLITTER, y: r.y, w: space - first, h: r.h });
    } else {
      out.splitters.push({ id: node.id, dir: node.dir, x: r.x, y: r.y + first, w: r.w, h: SPLITTER, origin: r.y, space, ...bounds });
      place(node.a, { x: r.x, y: r.y, w: r.w, h: first });
      place(node.b, { x: r.x, y: r.y + first + SPLITTER, w: r.w, h: space - first });
    }
  };
  place(layout, { x: 0, y: 0, w: Math.max(0, width), h: Math.max(0, height) });
  return out;
}

// The ratio for a splitter dragged to `pointer` (x or y in the same frame).
export function dragRatio(splitter: SplitterPlacement, pointer: number): number {
  if (splitter.space <= 0) return 0.5;
  const ratio = (pointer - splitter.origin) / splitter.space;
  return Math.min(splitter.max, Math.max(splitter.min, ratio));
}

// The ratio after a key on a focused splitter, or undefined for other keys.
export function keyRatio(splitter: SplitterPlacement, ratio: number, key: string, shift: boolean): number | undefined {
  const step = shift ? 0.1 : 0.02;
  const clamp = (r: number) => Math.min(splitter.max, Math.max(splitter.min, r));
  const horizontal = splitter.dir === 'horizontal';
  if ((horizontal && key === 'ArrowLeft') || (!horizontal && key === 'ArrowUp')) return clamp(ratio - step);
  if ((horizontal && key === 'ArrowRight') || (!horizontal && key === 'ArrowDown')) return clamp(ratio + step);
  if (key === 'Home') return splitter.min;
  if (key === 'End') return splitter.max;
  if (key === 'Enter') return 0.5;
  return undefined;
}

// Every leaf's rectangle in the unit square.
export function unitRects(layout: PaneLayout): Map<string, Rect> {
  const out = new Map<string, Rect>();
  const place = (node: PaneLayout, r: Rect) => {
    if (node.kind === 'leaf') {
      out.set(node.session, r);
      return;
    }
    if (node.dir === 'horizontal') {
      const wa = r.w * node.ratio;
      place(node.a, { x: r.x, y: r.y, w: wa, h: r.h });
      place(node.b, { x: r.x + wa, y: r.y, w: r.w - wa, h: r.h });
    } else {
      const ha = r.h * node.ratio;
      place(node.a, { x: r.x, y: r.y, w: r.w, h: ha });
      place(node.b, { x: r.x, y: r.y + ha, w: r.w, h: r.h - ha });
    }
  };
  place(layout, { x: 0, y: 0, w: 1, h: 1 });
  return out;
}

export type Direction = 'left' | 'right' | 'up' | 'down';

// The pane that Alt+arrow moves to: nearest in that direction, then the
// one sharing the most edge, then the one starting closest.
export function paneNeighbour(layout: PaneLayout, current: string, direction: Direction): string | undefined {
  const rects = unitRects(layout);
  const cur = rects.get(current);
  if (!cur) return undefined;
  const horizontal = direction === 'left' || direction === 'right';
  let best: { session: string; distance: number; overlap: number; offset: number } | undefined;
  for (const [session, r] of rects) {
    if (session === current) continue;
    let distance: number;
    if (direction === 'right') distance = r.x - (cur.x + cur.w);
    else if (direction === 'left') distance = cur.x - (r.x + r.w);
    else if (direction === 'down') distance = r.y - (cur.y + cur.h);
    else distance = cur.y - (r.y + r.h);
    const overlap = horizontal
      ? Math.min(cur.y + cur.h, r.y + r.h) - Math.max(cur.y, r.y)
      : Math.min(cur.x + cur.w, r.x + r.w) - Math.max(cur.x, r.x);
    const offset = horizontal ? Math.abs(r.y - cur.y) : Math.abs(r.x - cur.x);
    if (distance < -EPS || overlap <= EPS) continue;
    const better =
      !best ||
      distance < best.distance - EPS ||
      (Math.abs(distance - best.distance) <= EPS &&
        (overlap > best.overlap + EPS || (Math.abs(overlap - best.overlap) <= EPS && offset < best.offset)));
    if (better) best = { session, distance, overlap, offset };
  }
  return best?.session;
}

// Whether a pane of this size may be split; a hidden pane (width 0) is not measured.
export function canSplit(dir: SplitDir, width: number, height: number): boolean {
  if (width === 0) return true;
  return dir === 'horizontal' ? width >= SPLIT_MIN_WIDTH : height >= SPLIT_MIN_HEIGHT;
}

// The grid of the new session when a pane of `grid` is split.
export function splitGrid(dir: SplitDir, grid: Grid): Grid {
  return dir === 'horizontal'
    ? { cols: Math.max(20, Math.floor((grid.cols - 1) / 2)), rows: grid.rows }
    : { cols: grid.cols, rows: Math.max(5, Math.floor((grid.rows - 1) / 2)) };
}
