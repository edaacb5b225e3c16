// The strip of tabs above the work area: state, title and marks per tab,
// menus, keyboard moves, and drag and drop to reorder.

import { type DragEvent, type KeyboardEvent, type MouseEvent, type WheelEvent, useEffect, useRef, useState } from 'react';

import { terminalTabButtons } from '../base/main_view_slots';
import { Icon } from '../base/ui/icons';
import { openMenuAt, openMenuAtPointer } from '../base/ui/menu';
import { useStore } from '../base/store';
import { focusSearch } from '../base/ui_store';
import { closeTab } from './operations';
import { newTabMenuItems, tabMenuItems } from './tab_menu';
import { focusedSession, tabSessions, tabsStore } from './tabs_store';
import { stateWord } from './terminal_rules';
import type { SessionInfo, TabEntry } from './types';

const TAB_TYPE = 'application/x-qor-tab';
const FILES_TYPE = 'application/x-qor-files';
const HOVER_ACTIVATE_MS = 600;

// Where a dragged tab lands: the index after taking it out of the list.
export function dropIndex(from: number, target: number, side: 'before' | 'after'): number {
  const at = side === 'before' ? target : target + 1;
  return from < at ? at - 1 : at;
}

export function tabLabel(tab: TabEntry, focused: SessionInfo | undefined): string {
  if (focused?.accountLabel && focused.username) return `${focused.username}@${tab.title}`;
  return tab.title;
}

export function tabTooltip(tab: TabEntry, focused: SessionInfo | undefined): string {
  const label = tabLabel(tab, focused);
  let text = `${label} (${stateWord(focused?.state)})`;
  if (focused?.admin) text += ', admin account';
  const panes = tabSessions(tab).length;
  if (panes > 1) text += `, ${panes} panes`;
  return text;
}

function TabButton({ tab, index, active }: { tab: TabEntry; index: number; active: boolean }) {
  const sessions = useStore(tabsStore, (s) => s.sessions);
  const focused = sessions[focusedSession(tab)];
  const paneSessions = tabSessions(tab).map((id) => sessions[id]).filter((s): s is SessionInfo => !!s);
  const logging = paneSessions.find((s) => s.logging);
  const panes = tabSessions(tab).length;
  const [side, setSide] = useState<'before' | 'after' | null>(null);
  const hover = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Tabs keep a readable width and the strip scrolls: the active one is
  // brought into view.
  const self = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (active) self.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active]);
  const label = tabLabel(tab, focused);

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const tabs = tabsStore.getState().tabs;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      const next = tabs[(index + (e.key === 'ArrowRight' ? 1 : -1) + tabs.length) % tabs.length];
      if (next) {
        tabsStore.activate(next.sessionId);
        document.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(next.sessionId)}"]`)?.focus();
      }
    } else if (e.key === 'Delete') {
      e.preventDefault();
      void closeTab(tab.sessionId);
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      openMenuAt(e.currentTarget, `Tab menu for ${tab.title}`, tabMenuItems(tab));
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      tabsStore.activate(tab.sessionId);
    }
  }

  function onMouseDown(e: MouseEvent) {
    if (e.button === 1) {
      e.preventDefault();
      void closeTab(tab.sessionId);
    }
  }

  function onDragStart(e: DragEvent) {
    e.dataTransfer.setData(TAB_TYPE, tab.sessionId);
    e.dataTransfer.setData('text/plain', tab.title);
    e.dataTransfer.effectAllowed = 'move';
  }

  function sideOf(e: DragEvent): 'before' | 'after' {
    const r = e.currentTarget.getBoundingClientRect();
    return e.clientX < r.left + r.width / 2 ? 'before' : 'after';
  }

  function onDragOver(e: DragEvent) {
    const types = [...e.dataTransfer.types];
    if (types.includes(TAB_TYPE)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      setSide(sideOf(e));
    } else if (!active && (types.includes('Files') || types.includes(FILES_TYPE)) && hover.current === undefined) {
      // Files held over a tab open it, so they can be dropped inside.
      hover.current = setTimeout(() => tabsStore.activate(tab.sessionId), HOVER_ACTIVATE_MS);
    }
  }

  function onDragLeave() {
    setSide(null);
    clearTimeout(hover.current);
    hover.current = undefined;
  }

  function onDrop(e: DragEvent) {
    clearTimeout(hover.current);
    hover.current = undefined;
    const id = e.dataTransfer.getData(TAB_TYPE);
    setSide(null);
    if (!id || id === tab.sessionId) return;
    e.preventDefault();
    const tabs = tabsStore.getState().tabs;
    const from = tabs.findIndex((t) => t.sessionId === id);
    if (from < 0) return;
    tabsStore.moveTab(id, dropIndex(from, index, sideOf(e)));
  }

  const word = stateWord(focused?.state);
  return (
    <div
      ref={self}
      className={`tab${active ? ' active' : ''}${side ? ` drop-${side}` : ''}`}
      role="tab"
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      data-tab-id={tab.sessionId}
      title={tabTooltip(tab, focused)}
      aria-label={logging ? `${label}, session log on` : label}
      draggable
      onClick={() => tabsStore.activate(tab.sessionId)}
      onMouseDown={onMouseDown}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenuAtPointer(e, `Tab menu for ${tab.title}`, tabMenuItems(tab));
      }}
      onKeyDown={onKeyDown}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      {word ? <span className={`state-dot ${word}`} aria-hidden="true" /> : <Icon name="terminal" size={14} />}
      <span className="tab-title">{label}</span>
      {focused?.admin && <span className="tab-mark admin">admin</span>}
      {logging && (
        <span className="tab-mark rec" title={`Session log: ${logging.logPath ?? 'being written'}`}>
          REC
        </span>
      )}
      {panes > 1 && <span className="tab-mark count">{panes}</span>}
      <button
        type="button"
        className="tab-close"
        tabIndex={-1}
        title="Close this tab. Its terminal sessions disconnect."
        aria-label={`Close ${label}`}
        onClick={(e) => {
          e.stopPropagation();
          void closeTab(tab.sessionId);
        }}
      >
        <Icon name="close" size={12} />
      </button>
    </div>
  );
}

// The strip shows no scroll bar: the wheel scrolls it sideways.
function scrollSideways(e: WheelEvent<HTMLDivElement>) {
  if (e.deltaY !== 0 && e.deltaX === 0) e.currentTarget.scrollLeft += e.deltaY;
}

export function TabStrip() {
  const tabs = useStore(tabsStore, (s) => s.tabs);
  const activeId = useStore(tabsStore, (s) => s.activeId);
  const activeTerminal = tabs.some((t) => t.sessionId === activeId && !t.kind) ? activeId : null;
  return (
    <div className="tab-strip">
      <div className="tab-list" role="tablist" aria-label="Open tabs" onWheel={scrollSideways}>
        {tabs.map((t, i) => (
          <TabButton key={t.sessionId} tab={t} index={i} active={t.sessionId === activeId} />
        ))}
      </div>
      <button type="button" className="icon-button" title="Open another host (Ctrl+K)" aria-label="Open another host" onClick={focusSearch}>
        <Icon name="search" />
      </button>
      <button
        type="button"
        className="icon-button"
        title="New tab…"
        aria-label="New tab…"
        onClick={(e) => openMenuAt(e.currentTarget, 'New tab', newTabMenuItems())}
      >
        <Icon name="plus" />
      </button>
      {activeTerminal && terminalTabButtons.map((Button, i) => <Button key={i} tabId={activeTerminal} />)}
    </div>
  );
}
