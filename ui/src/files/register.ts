// Puts the file browser into the main view: its tab kind, "Open SFTP" on
// every host (menu and palette), with "Open SFTP in new window" where there
// can be several windows, the palette's file browser and bookmark
// toggle, the SFTP side panel of terminal tabs with its toggle in the tab
// menu, the tab strip, the palette and Ctrl+Shift+E, and the
// transfer queue's drawer, status-bar button, palette entry and settings page.

import './transfers.css';

import {
  addNewTabMenuEntry, addNodeAction, addPaletteProvider, addSettingsPage, addTabKind, addTerminalTabMenuEntry, addWindowCloseStep, mainViewExtras,
  moveTabToWindow, placeView, railButtons, registerMainViewService, sidebarHeadButtons, statusBarItems, terminalSidePanels, terminalTabButtons,
} from '../base/main_view_slots';
import { env } from '../base/api/env';
import { onResetOnLock } from '../base/reset';
import { tabsStore } from '../terminal';
import { bookmarkPaletteItems } from './bookmarks';
import { FileBrowserTab, FilesTabStatus, NewFileBrowserButton } from './browser_tab';
import { closeFilesTab, closeWindowSessions, duplicateFilesTab, FILES_TAB_KIND, openFileBrowser, openSftp } from './open';
import { dropSidePanel, SftpSidePanel, SidePanelStripButton, sidePanelLabel, toggleSidePanel } from './side_panel';
import { filesStore } from './sftp_store';
import { TransferDrawerHost, TransfersButton } from './transfer_drawer';
import { loadTransfers, resetTransfersOnLock, toggleDrawer, transfersStore } from './transfer_store';
import { TransfersSettingsPage } from './transfers_settings_page';

addTabKind(FILES_TAB_KIND, { view: FileBrowserTab, noun: 'Files', close: closeFilesTab, duplicate: duplicateFilesTab, status: FilesTabStatus });
terminalSidePanels.push(SftpSidePanel);
terminalTabButtons.push(SidePanelStripButton);
addTerminalTabMenuEntry({
  order: 40,
  items: ({ tabId }) => [{ label: sidePanelLabel(tabId), onSelect: () => toggleSidePanel(tabId) }],
});
addNewTabMenuEntry({ order: 10, items: () => [{ label: 'New dual-pane file browser', onSelect: () => void openFileBrowser() }] });

addNodeAction({
  id: 'sftp',
  order: 5,
  menuLabel: 'Open SFTP',
  hostsOnly: true,
  paletteTitle: (_kind, name) => `Open SFTP on ${name}`,
  run: (node, name) => void openSftp({ kind: 'host', hostId: node.id, accountId: null }, name),
});
addNodeAction({
  id: 'sftpWindow',
  order: 6,
  menuLabel: 'Open SFTP in new window',
  hostsOnly: true,
  offeredFor: () => env().capabilities.multiWindow,
  paletteTitle: (_kind, name) => `Open SFTP on ${name} in a new window`,
  run: (node, name) => moveTabToWindow.current?.(openSftp({ kind: 'host', hostId: node.id, accountId: null }, name)),
});

// The active tab when it is a terminal tab: the one the side panel's
// shortcut and palette entry act on.
function activeTerminalTab(): string | null {
  const { tabs, activeId } = tabsStore.getState();
  const tab = tabs.find((t) => t.sessionId === activeId);
  return tab && !tab.kind ? tab.sessionId : null;
}

addPaletteProvider('files', () => {
  const tabId = activeTerminalTab();
  return [
    { id: 'view.dualPane', title: 'New dual-pane file browser', group: 'Views', kind: 'view', run: () => void openFileBrowser() },
    ...(tabId === null
      ? []
      : [{ id: 'files.sidePanel', title: sidePanelLabel(tabId), group: 'Terminal', shortcut: 'Ctrl+Shift+E', run: () => toggleSidePanel(tabId) }]),
  ];
});
addPaletteProvider('bookmarks', (context) => bookmarkPaletteItems(context.filePaneId));

function onKey(event: KeyboardEvent) {
  if (!(event.ctrlKey && event.shiftKey && !event.altKey && event.key.toLowerCase() === 'e')) return;
  const tabId = activeTerminalTab();
  if (tabId === null) return;
  event.preventDefault();
  event.stopPropagation();
  toggleSidePanel(tabId);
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

addWindowCloseStep(closeWindowSessions);

mainViewExtras.push(TransferDrawerHost);
placeView(statusBarItems, 40, TransfersButton);
placeView(sidebarHeadButtons, 10, NewFileBrowserButton);
placeView(railButtons, 30, NewFileBrowserButton);

addSettingsPage({
  id: 'files',
  label: 'Files',
  tab: 'Transfers',
  section: 'Files and sync',
  tooltip: 'File transfer queue and conflict handling, and folder sync.',
  // After Known hosts, before Monitoring.
  order: 62,
  view: TransfersSettingsPage,
});

addPaletteProvider('transfers', () => [
  {
    id: 'transfers.toggle',
    title: transfersStore.getState().open ? 'Hide the transfer queue' : 'Show the transfer queue',
    group: 'Files',
    kind: 'action',
    run: toggleDrawer,
  },
]);

// The main view mounts at unlock: the queue loads then.
registerMainViewService(() => {
  void loadTransfers();
  return () => undefined;
});
onResetOnLock(resetTransfersOnLock);
