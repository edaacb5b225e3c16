// The menus of the tab strip: one tab's menu and the "New tab" menu.

import { coreDataStore } from '../base/core_data';
import { newTabMenuItems as newTabMenuSlot, tabKind, terminalTabMenuItems } from '../base/main_view_slots';
import { focusSearch } from '../base/ui_store';
import type { MenuItem } from '../base/ui/menu';
import { connectAsItem } from '../tree';
import { buildTreeIndex } from '../tree';
import { openPalette, paletteStore } from '../palette';
import { closePane, closeTab, duplicateTab, reconnectTerminal, splitPane } from './operations';
import { highlightToggleStore, toggleHighlighting } from './pane_state';
import { sessionLogLabel, toggleSessionLog } from '../session_logs';
import { focusedSession, tabsStore } from './tabs_store';
import { clipsStore, togglePane } from '../clips';
import { openForwardsDialog } from '../forwards';
import { paneToggleLabel } from '../clips';
import type { TabEntry } from './types';

// "Connect as…" for a session to a saved host that has more than one usable account.
function sessionConnectAs(session: string): MenuItem | undefined {
  const hostId = tabsStore.getState().sessions[session]?.hostId;
  if (!hostId) return undefined;
  const index = buildTreeIndex(coreDataStore.getState().tree);
  const host = index.hosts.get(hostId);
  return host ? connectAsItem(index, host) : undefined;
}

// A tab of another kind: a copy where the kind makes one, and closing.
function otherKindMenuItems(tab: TabEntry, kind: string): MenuItem[] {
  const items: MenuItem[] = [];
  if (tabKind(kind)?.duplicate) items.push({ label: 'Duplicate', onSelect: () => void duplicateTab(tab.sessionId) }, 'separator');
  items.push({ label: 'Close', onSelect: () => void closeTab(tab.sessionId) });
  return items;
}

export function tabMenuItems(tab: TabEntry): MenuItem[] {
  if (tab.kind) return otherKindMenuItems(tab, tab.kind);
  const items: MenuItem[] = [];
  const session = focusedSession(tab);
  const split = !!tab.layout;
  const pane = split ? ' (pane)' : '';
  const off = !!highlightToggleStore.getState().off[session];
  items.push(
    { label: 'Duplicate', onSelect: () => void duplicateTab(tab.sessionId) },
    { label: 'Split right', hint: 'Ctrl+Shift+D', onSelect: () => void splitPane('horizontal', session) },
    { label: 'Split down', hint: 'Ctrl+Shift+Alt+D', onSelect: () => void splitPane('vertical', session) },
    { label: split ? 'Reconnect pane' : 'Reconnect', onSelect: () => void reconnectTerminal(session) },
  );
  const connectAs = sessionConnectAs(session);
  if (connectAs) items.push(connectAs);
  items.push({ label: `${off ? 'Turn highlighting on' : 'Turn highlighting off'}${pane}`, onSelect: () => toggleHighlighting(session) });
  for (const more of terminalTabMenuItems) items.push(...more(tab.sessionId));
  const info = tabsStore.getState().sessions[session];
  if (info?.hostId) items.push({ label: sessionLogLabel(info, split), onSelect: () => void toggleSessionLog(session) });
  const hostId = info?.hostId;
  if (hostId) items.push({ label: 'Port forwards…', onSelect: () => openForwardsDialog(hostId) });
  items.push({ label: paneToggleLabel(clipsStore.getState().paneOpen), hint: 'Ctrl+Shift+B', onSelect: togglePane });
  items.push('separator');
  if (split) items.push({ label: 'Close pane', hint: 'Ctrl+Shift+W', onSelect: () => void closePane(session) });
  items.push({ label: split ? 'Close tab' : 'Close', onSelect: () => void closeTab(tab.sessionId) });
  return items;
}

export function newTabMenuItems(): MenuItem[] {
  return [
    { label: 'Connect to a host…', onSelect: focusSearch },
    ...newTabMenuSlot.flatMap((more) => more()),
    'separator',
    { label: 'Command palette…', onSelect: () => openPalette() },
    { label: 'Keyboard shortcuts', onSelect: () => paletteStore.setState({ shortcutsOpen: true }) },
  ];
}
