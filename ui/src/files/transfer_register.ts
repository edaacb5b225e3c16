// Puts the transfer queue into the main view: the drawer and its status-bar
// button, the palette's show and hide, the Transfers settings page, the
// loading at unlock and the reset on lock.

import './transfers.css';

import { addPaletteProvider, addSettingsPage, mainViewExtras, registerMainViewService, statusBarItems } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { TransferDrawerHost, TransfersButton } from './transfer_drawer';
import { loadTransfers, resetTransfersOnLock, toggleDrawer, transfersStore } from './transfer_store';
import { TransfersSettingsPage } from './transfers_settings_page';

mainViewExtras.push(TransferDrawerHost);
statusBarItems.push(TransfersButton);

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
