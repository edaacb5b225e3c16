// The panes of one terminal tab, placed by the split layout in the space
// the work area gives, with draggable and keyboard-driven splitters. Panes
// are keyed by session, so splitting or closing a neighbour never rebuilds
// a terminal.

import { type KeyboardEvent, lazy, type PointerEvent, Suspense, useEffect, useRef, useState } from 'react';

import { dragRatio, keyRatio, layoutPanes, leaf, type SplitterPlacement } from './pane_layout';
import { focusedSession, tabsStore } from './tabs_store';
import type { TabEntry } from './types';

// The emulator is the biggest part of the interface: it loads with the
// first terminal, not with the page.
const TerminalPane = lazy(() => import('./terminal_pane').then((m) => ({ default: m.TerminalPane })));

function useSize(ref: React.RefObject<HTMLElement | null>): { w: number; h: number } {
  const [size, setSize] = useState({ w: 0, h: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

function ratioOf(tab: TabEntry, id: string): number {
  const find = (n: TabEntry['layout']): number | undefined => {
    if (!n || n.kind === 'leaf') return undefined;
    return n.id === id ? n.ratio : (find(n.a) ?? find(n.b));
  };
  return find(tab.layout) ?? 0.5;
}

function Splitter({ tab, s }: { tab: TabEntry; s: SplitterPlacement }) {
  const horizontal = s.dir === 'horizontal';
  const frame = useRef<HTMLElement | null>(null);

  function onPointerDown(e: PointerEvent<HTMLDivElement>) {
    if (e.button !== 0) return;
    e.preventDefault();
    const el = e.currentTarget;
    frame.current = el.parentElement;
    el.setPointerCapture(e.pointerId);
    const move = (ev: globalThis.PointerEvent) => {
      const box = frame.current?.getBoundingClientRect();
      if (!box) return;
      const pointer = horizontal ? ev.clientX - box.left : ev.clientY - box.top;
      tabsStore.setSplitRatio(tab.sessionId, s.id, dragRatio(s, pointer));
    };
    // A cancelled drag or a capture taken away ends it as a release does.
    const ends = ['pointerup', 'pointercancel', 'lostpointercapture'] as const;
    const end = () => {
      el.removeEventListener('pointermove', move);
      for (const type of ends) el.removeEventListener(type, end);
    };
    el.addEventListener('pointermove', move);
    for (const type of ends) el.addEventListener(type, end);
  }

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const next = keyRatio(s, ratioOf(tab, s.id), e.key, e.shiftKey);
    if (next === undefined) return;
    e.preventDefault();
    tabsStore.setSplitRatio(tab.sessionId, s.id, next);
  }

  const ratio = ratioOf(tab, s.id);
  return (
    <div
      className={`splitter ${horizontal ? 'vertical-bar' : 'horizontal-bar'}`}
      style={{ left: s.x, top: s.y, width: s.w, height: s.h }}
      role="separator"
      tabIndex={0}
      aria-orientation={horizontal ? 'vertical' : 'horizontal'}
      aria-label="Resize panes"
      aria-valuemin={Math.round(s.min * 100)}
      aria-valuemax={Math.round(s.max * 100)}
      aria-valuenow={Math.round(ratio * 100)}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onDoubleClick={() => tabsStore.setSplitRatio(tab.sessionId, s.id, 0.5)}
    />
  );
}

export function SplitView({ tab, visible }: { tab: TabEntry; visible: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const { w, h } = useSize(ref);
  const layout = tab.layout ?? leaf(tab.sessionId);
  const split = !!tab.layout;
  const geometry = layoutPanes(layout, w, h);
  const focus = focusedSession(tab);
  return (
    <div ref={ref} className="split-view">
      {geometry.panes.map((p) => (
        <div key={p.session} className="pane-slot" style={{ left: p.x, top: p.y, width: p.w, height: p.h }}>
          <Suspense fallback={null}>
            <TerminalPane session={p.session} visible={visible} focused={p.session === focus} split={split} />
          </Suspense>
        </div>
      ))}
      {geometry.splitters.map((s) => (
        <Splitter key={s.id} tab={tab} s={s} />
      ))}
    </div>
  );
}
