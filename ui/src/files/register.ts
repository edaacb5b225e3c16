// Puts the file browser into the main view: its tab kind, "Open SFTP" on
// every host (menu and palette), the palette's file browser and bookmark
// toggle, and the SFTP side panel of terminal tabs with Ctrl+Shift+E.

import {
  addNodeAction, addPaletteProvider, addTabKind, newTabMenuItems, registerMainViewService, terminalSidePanels, terminalTabButtons,
  terminalTabMenuItems,
} from '../base/main_view_slots';
import { tabsStore } from '../terminal';
import { bookmarkPaletteItems } from './bookmarks';
import { FileBrowserTab } from './browser_tab';
import { closeFilesTab, duplicateFilesTab, FILES_TAB_KIND, openFileBrowser, openSftp } from './open';
import { dropSidePanel, SftpSidePanel, SidePanelStripButton, sidePanelOpen, toggleSidePanel } from './side_panel';
import { filesStore } from './sftp_store';

addTabKind(FILES_TAB_KIND, { view: FileBrowserTab, close: closeFilesTab, duplicate: duplicateFilesTab });
terminalSidePanels.push(SftpSidePanel);
terminalTabButtons.push(SidePanelStripButton);
terminalTabMenuItems.push((tabId) => [
  { label: sidePanelOpen(tabId) ? 'Close SFTP side panel' : 'Open SFTP side panel', onSelect: () => toggleSidePanel(tabId) },
]);
newTabMenuItems.push(() => [{ label: 'New dual-pane file browser', onSelect: () => void openFileBrowser() }]);

addNodeAction({
  id: 'sftp',
  order: 5,
  menuLabel: 'Open SFTP',
  hostsOnly: true,
  paletteTitle: (_kind, name) => `Open SFTP: ${name}`,
  run: (node, name) => void openSftp({ kind: 'host', hostId: node.id, accountId: null }, name),
});

addPaletteProvider('files', () => [
  { id: 'files.browser', title: 'Open file browser', group: 'Files', kind: 'action', run: () => void openFileBrowser() },
]);
addPaletteProvider('bookmarks', (context) => bookmarkPaletteItems(context.filePaneId));

function onKey(event: KeyboardEvent) {
  if (!(event.ctrlKey && event.shiftKey && !event.altKey && event.key.toLowerCase() === 'e')) return;
  const { tabs, activeId } = tabsStore.getState();
  const tab = tabs.find((t) => t.sessionId === activeId);
  if (!tab || tab.kind) return;
  event.preventDefault();
  event.stopPropagation();
  toggleSidePanel(tab.sessionId);
}

// Side panels of tabs that closed go with them.
function dropClosedPanels() {
  const open = new Set(tabsStore.getState().tabs.map((t) => t.sessionId));
  for (const tabId of Object.keys(filesStore.getState().side)) if (!open.has(tabId)) dropSidePanel(tabId);
}

registerMainViewService(() => {
  window.addEventListener('keydown', onKey, true);
  const unsubscribe = tabsStore.subscribe(dropClosedPanels);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    unsubscribe();
  };
});
