// Puts host updates into the main view: the "Updates" tab, the run and
// settings dialogs, the view editor, the sidebar section and the rail's
// button, the updates menu of hosts, selections and groups, the settings
// section of the host and group editors, the New tab menu and palette
// entries, and the reset on lock.

import './updates.css';

import {
  addNewTabMenuEntry,
  addNodeAction,
  addPaletteProvider,
  addTabKind,
  mainViewExtras,
  nodeEditorSections,
  placeView,
  railButtons,
  registerMainViewService,
  sidebarSections,
} from '../base/main_view_slots';
import { accountsStore } from '../base/accounts';
import { coreDataStore } from '../base/core_data';
import { lockedNoticeViews } from '../base/notices';
import { onResetOnLock } from '../base/reset';
import { menuStore, openFollowUpMenu } from '../base/ui/menu';
import { UpdateRunDialogHost } from './run_dialog';
import { UpdateSettingsDialogHost, UpdateSettingsEditor } from './settings_editor';
import { UpdatesRailButton, UpdatesSection, ViewEditorHost } from './sidebar';
import { updatesMenuItems, type UpdatesTarget } from './updates_menu';
import { checkHosts, followNewHosts, openUpdatesTab, resetUpdatesOnLock, UPDATES_TAB_KIND, updateSettingsChanged } from './updates_store';
import { UpdatesTab, UpdatesTabStatus } from './updates_tab';

mainViewExtras.push(UpdateRunDialogHost, UpdateSettingsDialogHost, ViewEditorHost);
addTabKind(UPDATES_TAB_KIND, { view: UpdatesTab, noun: 'Host updates', status: UpdatesTabStatus });
sidebarSections.push({ key: 'updates', view: UpdatesSection });
placeView(railButtons, 70, UpdatesRailButton);
nodeEditorSections.push({ hostStep: 'Updates', groupTitle: 'Host updates', view: UpdateSettingsEditor });
onResetOnLock(resetUpdatesOnLock);
lockedNoticeViews.updates = () => openUpdatesTab();
registerMainViewService(() => {
  let hosts = coreDataStore.getState().tree.hosts;
  let accounts = accountsStore.getState().list;
  const stopHosts = coreDataStore.subscribe(() => {
    const now = coreDataStore.getState().tree.hosts;
    if (now === hosts) return;
    hosts = now;
    followNewHosts(now.map((h) => h.id));
  });
  const stopAccounts = accountsStore.subscribe(() => {
    const now = accountsStore.getState().list;
    if (now === accounts) return;
    accounts = now;
    updateSettingsChanged();
  });
  return () => {
    stopHosts();
    stopAccounts();
  };
});

const menuLabel = (name: string) => `Updates for ${name}`;

addNodeAction({
  id: 'updates',
  order: 28,
  menuLabel: 'Updates…',
  selection: {
    menuLabel: (count) => `Updates for selected (${count})…`,
    run: (hostIds) => openFollowUpMenu(menuLabel(`${hostIds.length} hosts`), updatesMenuItems({ kind: 'hosts', ids: hostIds })),
  },
  paletteTitle: (kind, name) => (kind === 'group' ? `Updates for group ${name}…` : `Updates for ${name}…`),
  run: (node, name) => {
    const target: UpdatesTarget = node.kind === 'group' ? { kind: 'group', id: node.id } : { kind: 'host', id: node.id };
    const items = updatesMenuItems(target);
    // From the palette there is no row to open at: the menu stands near
    // the window's middle.
    if (!document.activeElement?.closest('.tree-row')) {
      menuStore.setState({
        menu: { x: Math.max(16, window.innerWidth / 2 - 140), y: window.innerHeight * 0.18, items, label: menuLabel(name), returnFocus: null },
      });
    } else openFollowUpMenu(menuLabel(name), items);
  },
});

addNewTabMenuEntry({ order: 21, items: () => [{ label: 'Host updates', onSelect: () => openUpdatesTab() }] });

addPaletteProvider('updates', () => [
  {
    id: 'app.checkAllUpdates',
    title: 'Check all hosts for updates now',
    group: 'Host updates',
    kind: 'action',
    keywords: 'updates patches apt dnf check security reboot',
    run: () => void checkHosts([]),
  },
  { id: 'view.updates', title: 'Host updates', group: 'Views', kind: 'view', keywords: 'updates patches reboot', run: () => openUpdatesTab() },
]);
