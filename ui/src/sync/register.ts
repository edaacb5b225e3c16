// Puts folder sync into the main view: the "folder-sync" tab and its entry
// in the "New tab" menu, "Sync a folder…" on every host, its sidebar section, the status-bar switch, the
// "Folder sync" settings page after Files, the loading at unlock and the
// reset on lock.

import './sync.css';

import { coreDataStore } from '../base/core_data';
import {
  addNewTabMenuEntry,
  addNodeAction,
  addPaletteProvider,
  addSettingsPage,
  addTabKind,
  type PaletteItem,
  placeView,
  railButtons,
  registerMainViewService,
  sidebarHeadButtons,
  statusBarItems,
} from '../base/main_view_slots';
import { lockedNoticeViews } from '../base/notices';
import { onResetOnLock } from '../base/reset';
import { blankPair } from './sync_rules';
import { editPair, loadSync, openSyncTab, resetSyncOnLock, setPaused, SYNC_TAB_KIND, syncPaused, syncStore } from './sync_store';
import { SyncNavButton, SyncSettingsPage, SyncStatusBar, SyncTab } from './sync_views';

addTabKind(SYNC_TAB_KIND, { view: SyncTab, noun: 'Folder sync' });
// After the file browser, before the activity log.
addNewTabMenuEntry({ order: 12, items: () => [{ label: 'Folder sync', onSelect: () => openSyncTab() }] });
placeView(sidebarHeadButtons, 20, SyncNavButton);
placeView(railButtons, 50, SyncNavButton);
// A new pair with the host chosen, from the host's menu and the palette.
function syncWithHost(hostId: string): void {
  openSyncTab();
  editPair(blankPair(hostId));
}
addNodeAction({
  id: 'sync',
  // Last of the host menu's feature entries, after Add to dashboard.
  order: 31,
  hostsOnly: true,
  menuLabel: 'Sync a folder…',
  paletteTitle: (_kind, name) => `Sync a folder with ${name}…`,
  run: (node) => syncWithHost(node.id),
});
lockedNoticeViews.sync = () => openSyncTab();
placeView(statusBarItems, 20, SyncStatusBar);
addPaletteProvider('sync', () => {
  const items: PaletteItem[] = [
    { id: 'view.sync', title: 'Folder sync', group: 'Views', kind: 'view', run: () => openSyncTab() },
    {
      id: 'app.newSyncPair',
      title: 'New folder sync pair…',
      group: 'Folder sync',
      kind: 'action',
      run: () => syncWithHost(coreDataStore.getState().tree.hosts[0]?.id ?? ''),
    },
  ];
  if (syncPaused()) items.push({ id: 'app.resumeSync', title: 'Resume folder syncing', group: 'Folder sync', kind: 'action', run: () => void setPaused(false) });
  else if (syncStore.getState().pairs.length > 0)
    items.push({ id: 'app.pauseSync', title: 'Pause all folder syncing', group: 'Folder sync', kind: 'action', run: () => void setPaused(true) });
  return items;
});
addSettingsPage({
  id: 'sync',
  label: 'Folder sync',
  tab: 'Folder sync',
  section: 'Files and sync',
  order: 63,
  view: SyncSettingsPage,
});
registerMainViewService(() => {
  void loadSync();
  return () => undefined;
});
onResetOnLock(resetSyncOnLock);
