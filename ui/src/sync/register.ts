// Puts folder sync into the main view: the "folder-sync" tab and its entry
// in the "New tab" menu, its sidebar section, the status-bar switch, the
// "Folder sync" settings page after Files, the loading at unlock and the
// reset on lock.

import './sync.css';

import { addNewTabMenuEntry, addSettingsPage, addTabKind, registerMainViewService, sidebarSections, statusBarItems } from '../base/main_view_slots';
import { lockedNoticeViews } from '../base/notices';
import { onResetOnLock } from '../base/reset';
import { loadSync, openSyncTab, resetSyncOnLock, SYNC_TAB_KIND } from './sync_store';
import { SyncSettingsPage, SyncSidebarSection, SyncSwitch, SyncTab } from './sync_views';

addTabKind(SYNC_TAB_KIND, { view: SyncTab, noun: 'Folder sync' });
// After the file browser, before the activity log.
addNewTabMenuEntry({ order: 12, items: () => [{ label: 'Folder sync', onSelect: () => openSyncTab() }] });
sidebarSections.push({ view: SyncSidebarSection });
lockedNoticeViews.sync = () => openSyncTab();
statusBarItems.push(SyncSwitch);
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
