// Long lists drawn in part: only the rows in view (and a few either side)
// are in the page, with empty room above and below standing in for the
// rest, so a list of forty thousand rows costs what a screenful does. Every
// row of such a list has the same height, which the list's CSS holds to.

import { type RefObject, type UIEvent, useCallback, useLayoutEffect, useRef, useState } from 'react';

export interface RowSlice {
  // Rows first to last (exclusive) are drawn.
  first: number;
  last: number;
  // Pixels of room left above and below them.
  above: number;
  below: number;
}

// Rows drawn beyond the visible ones on each side, so a quick scroll does
// not show blank space before the next draw.
export const OVERSCAN = 10;

// The rows to draw for a scroll position and a visible height.
export function visibleSlice(count: number, scrollTop: number, viewHeight: number, rowHeight: number): RowSlice {
  const top = Math.max(0, scrollTop);
  const first = Math.min(count, Math.max(0, Math.floor(top / rowHeight) - OVERSCAN));
  const last = Math.max(first, Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + OVERSCAN));
  return { first, last, above: first * rowHeight, below: (count - last) * rowHeight };
}

// Where to scroll so that row `index` is wholly in view, or null when it
// already is. `offset` is the height of what sits over the rows at the
// top of the view (a sticky table head) and above the first row.
export function scrollToShow(index: number, rowHeight: number, offset: number, scrollTop: number, viewHeight: number): number | null {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  const bottom = offset + top + rowHeight;
  if (bottom > scrollTop + viewHeight) return Math.max(0, bottom - viewHeight);
  return null;
}

export interface WindowedRows<T extends HTMLElement> {
  // The scrolling element.
  ref: RefObject<T | null>;
  onScroll(event: UIEvent<T>): void;
  slice: RowSlice;
  // Scrolls row `index` into view (drawn or not).
  reveal(index: number, offset?: number): void;
}

// Before the scrolling element has been measured (or where nothing is
// laid out), a window's height of rows is drawn.
const fallbackHeight = () => (typeof window === 'undefined' ? 800 : window.innerHeight || 800);

// The slice of `count` rows of `rowHeight` pixels to draw in a scrolling
// element: its scroll position and height, kept up to date. `viewHeight`
// fixes the height instead of measuring it (an element whose height the
// caller sets). The page draws again only when the first row in view
// changes, not on every pixel of a scroll.
export function useWindowedRows<T extends HTMLElement>(count: number, rowHeight: number, viewHeight?: number): WindowedRows<T> {
  const ref = useRef<T>(null);
  const [firstInView, setFirstInView] = useState(0);
  const [measured, setMeasured] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || viewHeight !== undefined) return undefined;
    const measure = () => setMeasured(el.clientHeight);
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [viewHeight]);
  const onScroll = useCallback(
    (event: UIEvent<T>) => setFirstInView(Math.floor(event.currentTarget.scrollTop / rowHeight)),
    [rowHeight],
  );
  const height = viewHeight ?? (measured > 0 ? measured : fallbackHeight());
  const slice = visibleSlice(count, firstInView * rowHeight, height + rowHeight, rowHeight);
  const reveal = useCallback(
    (index: number, offset = 0) => {
      const el = ref.current;
      if (!el) return;
      const to = scrollToShow(index, rowHeight, offset, el.scrollTop, el.clientHeight || height);
      if (to === null) return;
      el.scrollTop = to;
      setFirstInView(Math.floor(to / rowHeight));
    },
    [rowHeight, height],
  );
  return { ref, onScroll, slice, reveal };
}
