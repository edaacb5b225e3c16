// Puts port forwarding into the main view: the forwards dialog, the tunnels
// drawer and its status-bar button, "Port forwards…" on every host (menu
// and palette) and on the tab menu and palette entry of a terminal to a
// saved host, the palette's toggle of the drawer, the loading at unlock and the reset on lock.

import './forwards.css';

import {
  addNodeAction, addPaletteProvider, addTerminalTabMenuEntry, mainViewExtras, placeView, registerMainViewService, statusBarItems, type PaletteItem,
} from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { focusedSavedHost } from '../terminal';
import { ForwardsDialogHost } from './forwards_dialog';
import { forwardsStore, loadForwards, openForwardsDialog, resetForwardsOnLock, toggleDrawer } from './forwards_store';
import { TunnelsButton, TunnelsDrawerHost } from './tunnels_drawer';

mainViewExtras.push(ForwardsDialogHost, TunnelsDrawerHost);
placeView(statusBarItems, 30, TunnelsButton);
// The main view mounts at unlock: both lists load then.
registerMainViewService(() => {
  void loadForwards();
  return () => undefined;
});
onResetOnLock(resetForwardsOnLock);
addNodeAction({
  id: 'forwards',
  // After Open SFTP and before Notes, as in the host menu's order.
  order: 7,
  hostsOnly: true,
  menuLabel: 'Port forwards…',
  paletteTitle: (_kind, name) => `Port forwards for ${name}…`,
  run: (node) => openForwardsDialog(node.id),
});
addTerminalTabMenuEntry({
  order: 60,
  items: ({ hostId }) => (hostId ? [{ label: 'Port forwards…', onSelect: () => openForwardsDialog(hostId) }] : []),
});
addPaletteProvider('forwards', () => {
  const hostId = focusedSavedHost();
  const items: PaletteItem[] = [];
  if (hostId) items.push({ id: 'tab.forwards', title: 'Port forwards for this host…', group: 'Terminal', kind: 'action', run: () => openForwardsDialog(hostId) });
  // The drawer only has something to show while a tunnel runs.
  if (forwardsStore.getState().active.length > 0) {
    items.push({ id: 'app.tunnels', title: 'Show or hide running tunnels', group: 'Hosts', kind: 'action', run: toggleDrawer });
  }
  return items;
});
