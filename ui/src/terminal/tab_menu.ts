// The menus of the tab strip: one tab's menu and the "New tab" menu. Other
// features add their entries through the slots of base/main_view_slots.ts.

import { listNewTabMenuEntries, listTerminalTabMenuEntries, tabKind, type TerminalTabMenuEntry, type TerminalTabTarget } from '../base/main_view_slots';
import { focusSearch } from '../base/ui_store';
import type { MenuItem } from '../base/ui/menu';
import { closePane, closeTab, duplicateTab, reconnectTerminal, splitPane } from './operations';
import { highlightToggleStore, toggleHighlighting } from './pane_state';
import { focusedSession, tabsStore } from './tabs_store';
import type { TabEntry } from './types';

// A tab of another kind: a copy where the kind makes one, and closing.
function otherKindMenuItems(tab: TabEntry, kind: string): MenuItem[] {
  const items: MenuItem[] = [];
  if (tabKind(kind)?.duplicate) items.push({ label: 'Duplicate', onSelect: () => void duplicateTab(tab.sessionId) }, 'separator');
  items.push({ label: 'Close', onSelect: () => void closeTab(tab.sessionId) });
  return items;
}

// The terminal's own entries before the closing ones, at the orders the
// slot's entries are placed among.
const OWN_ENTRIES: TerminalTabMenuEntry[] = [
  {
    order: 10,
    items: ({ tabId, session, split }) => [
      { label: 'Duplicate', onSelect: () => void duplicateTab(tabId) },
      { label: 'Split right', hint: 'Ctrl+Shift+D', onSelect: () => void splitPane('horizontal', session) },
      { label: 'Split down', hint: 'Ctrl+Shift+Alt+D', onSelect: () => void splitPane('vertical', session) },
      { label: split ? 'Reconnect pane' : 'Reconnect', onSelect: () => void reconnectTerminal(session) },
    ],
  },
  {
    order: 30,
    items: ({ session, split }) => {
      const off = !!highlightToggleStore.getState().off[session];
      const label = `${off ? 'Turn highlighting on' : 'Turn highlighting off'}${split ? ' (pane)' : ''}`;
      return [{ label, onSelect: () => toggleHighlighting(session) }];
    },
  },
];

export function tabMenuItems(tab: TabEntry): MenuItem[] {
  if (tab.kind) return otherKindMenuItems(tab, tab.kind);
  const session = focusedSession(tab);
  const split = !!tab.layout;
  const target: TerminalTabTarget = { tabId: tab.sessionId, session, hostId: tabsStore.getState().sessions[session]?.hostId ?? null, split };
  // A stable sort: at one order, the terminal's own entries come first.
  const entries = [...OWN_ENTRIES, ...listTerminalTabMenuEntries()].sort((a, b) => a.order - b.order);
  const items = entries.flatMap((entry) => entry.items(target));
  items.push('separator');
  if (split) items.push({ label: 'Close pane', hint: 'Ctrl+Shift+W', onSelect: () => void closePane(session) });
  items.push({ label: split ? 'Close tab' : 'Close', onSelect: () => void closeTab(tab.sessionId) });
  return items;
}

export function newTabMenuItems(): MenuItem[] {
  return [{ label: 'Connect to a host…', onSelect: focusSearch }, ...listNewTabMenuEntries().flatMap((entry) => entry.items())];
}
