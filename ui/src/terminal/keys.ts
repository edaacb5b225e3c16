// The window's shortcuts for tabs, panes and terminals, and their entries
// in the command palette.

import { dialogOpen } from '../base/ui/modal';
import { type PaletteItem, tabKind } from '../base/main_view_slots';
import { closeFocused, closePane, closeTab, duplicateTab, reconnectTerminal, splitPane } from './operations';
import { paneNeighbour, type Direction } from './pane_layout';
import { highlightToggleStore, terminalHandles, toggleHighlighting } from './pane_state';
import { tabLabel } from './tab_strip';
import { activeTerminal, focusedSession, tabsStore } from './tabs_store';
import type { TabEntry } from './types';

const ARROWS: Record<string, Direction> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };

function inTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-terminal]') !== null;
}

function activeTab(): TabEntry | undefined {
  const s = tabsStore.getState();
  return s.tabs.find((t) => t.sessionId === s.activeId);
}

export function focusPaneTowards(direction: Direction): boolean {
  const tab = activeTab();
  if (!tab?.layout) return false;
  const next = paneNeighbour(tab.layout, focusedSession(tab), direction);
  if (!next) return false;
  tabsStore.focusPane(next);
  terminalHandles.get(next)?.focus();
  return true;
}

// Handles a window-wide key press; true when it was one of these shortcuts.
export function handleTerminalKey(e: KeyboardEvent): boolean {
  if (e.metaKey || dialogOpen()) return false;
  const key = e.key.toLowerCase();
  const pane = activeTerminal();
  if (e.altKey && !e.ctrlKey && !e.shiftKey && ARROWS[e.key]) {
    if (!pane || !inTerminal(e.target)) return false;
    return focusPaneTowards(ARROWS[e.key]!);
  }
  if (!e.ctrlKey) return false;
  if (e.key === 'Tab' && !e.altKey) {
    tabsStore.activateRelative(e.shiftKey ? -1 : 1);
    return true;
  }
  if (!e.shiftKey) return false;
  const tab = activeTab();
  if (key === 'd' && pane) {
    void splitPane(e.altKey ? 'vertical' : 'horizontal', pane);
    return true;
  }
  if (e.altKey) return false;
  if (key === 't' && tab) {
    void duplicateTab(tab.sessionId);
    return true;
  }
  if (key === 'w' && tab) {
    void closeFocused();
    return true;
  }
  const handle = pane ? terminalHandles.get(pane) : undefined;
  if (key === 'f' && handle) {
    handle.openSearch();
    return true;
  }
  if ((key === 'c' || key === 'v') && handle && inTerminal(e.target)) {
    if (key === 'c') handle.copySelection();
    else handle.pasteFromClipboard();
    return true;
  }
  return false;
}

export function startTerminalKeys(target: Window = window): () => void {
  const listener = (e: KeyboardEvent) => {
    if (handleTerminalKey(e)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  target.addEventListener('keydown', listener, true);
  return () => target.removeEventListener('keydown', listener, true);
}

export function terminalPaletteItems(): PaletteItem[] {
  const s = tabsStore.getState();
  const tab = activeTab();
  const pane = activeTerminal(s);
  const handle = pane ? terminalHandles.get(pane) : undefined;
  const out: PaletteItem[] = [];
  if (s.tabs.length > 1) {
    out.push(
      { id: 'tab.next', title: 'Next tab', group: 'Tabs', shortcut: 'Ctrl+Tab', run: () => tabsStore.activateRelative(1) },
      { id: 'tab.previous', title: 'Previous tab', group: 'Tabs', shortcut: 'Ctrl+Shift+Tab', run: () => tabsStore.activateRelative(-1) },
    );
  }
  if (tab) {
    out.push({ id: 'tab.duplicate', title: 'Duplicate tab', group: 'Tabs', shortcut: 'Ctrl+Shift+T', run: () => void duplicateTab(tab.sessionId) });
  }
  if (pane) {
    const split = !!tab?.layout;
    const off = !!highlightToggleStore.getState().off[pane];
    out.push(
      { id: 'tab.splitRight', title: 'Split right', group: 'Terminal', shortcut: 'Ctrl+Shift+D', run: () => void splitPane('horizontal', pane) },
      { id: 'tab.splitDown', title: 'Split down', group: 'Terminal', shortcut: 'Ctrl+Shift+Alt+D', run: () => void splitPane('vertical', pane) },
      { id: 'tab.reconnect', title: 'Reconnect', group: 'Terminal', run: () => void reconnectTerminal(pane) },
      {
        id: 'term.highlighting',
        title: `${off ? 'Turn highlighting on' : 'Turn highlighting off'}${split ? ' (pane)' : ''}`,
        group: 'Terminal',
        run: () => toggleHighlighting(pane),
      },
    );
    if (split) out.push({ id: 'tab.closePane', title: 'Close pane', group: 'Terminal', shortcut: 'Ctrl+Shift+W', run: () => void closePane(pane) });
  }
  if (tab) out.push({ id: 'tab.close', title: 'Close tab', group: 'Tabs', run: () => void closeTab(tab.sessionId) });
  if (handle) {
    if (handle.term.hasSelection()) {
      out.push({ id: 'term.copy', title: 'Copy selection', group: 'Terminal', shortcut: 'Ctrl+Shift+C', run: handle.copySelection });
    }
    out.push(
      { id: 'term.paste', title: 'Paste', group: 'Terminal', shortcut: 'Ctrl+Shift+V', run: handle.pasteFromClipboard },
      { id: 'term.find', title: 'Find in scrollback…', group: 'Terminal', shortcut: 'Ctrl+Shift+F', run: handle.openSearch },
      { id: 'term.clear', title: 'Clear scrollback', group: 'Terminal', run: () => handle.term.clear() },
    );
  }
  // Open tabs are listed by kind (terminals, then the others in the order
  // their first tab stands), each kind its own group, in tab order within it.
  const nounOf = (t: (typeof s.tabs)[number]) => (t.kind ? (tabKind(t.kind)?.noun ?? 'Other') : 'Terminal');
  const nouns = [...new Set(['Terminal', ...s.tabs.map(nounOf)])];
  const byKind = s.tabs
    .map((t, i) => ({ t, i, rank: nouns.indexOf(nounOf(t)) }))
    .sort((a, b) => a.rank - b.rank || a.i - b.i);
  for (const { t, i } of byKind) {
    const hint = [t.sessionId === s.activeId ? 'active' : null, t.layout ? 'split' : null].filter(Boolean).join(' · ');
    const focused = s.sessions[focusedSession(t)];
    out.push({
      id: `tab.goto:${t.sessionId}`,
      title: tabLabel(t, focused),
      group: `${nounOf(t)} tabs`,
      kind: 'tab',
      ...(hint ? { hint } : {}),
      keywords: `tab switch go ${i + 1}`,
      run: () => tabsStore.activate(t.sessionId),
    });
  }
  return out;
}
