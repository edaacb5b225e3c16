// Puts the admin account setup into the main view: "Set up admin account…"
// on hosts, selections and groups (menu and palette), and its dialog.

import { addNodeAction, addPaletteProvider, mainViewExtras } from '../base/main_view_slots';
import { coreDataStore } from '../base/core_data';
import { onResetOnLock } from '../base/reset';
import { AdminDialogHost } from './admin_dialog';
import { adminStore, closeAdminSetup, openAdminSetup } from './admin_store';

mainViewExtras.push(AdminDialogHost);
onResetOnLock(() => {
  if (adminStore.getState().stage !== 'running') closeAdminSetup();
});

const groupHosts = (groupId: string) => coreDataStore.getState().tree.hosts.filter((h) => h.groupId === groupId).map((h) => h.id);

addNodeAction({
  id: 'adminAccount',
  order: 25,
  menuLabel: 'Set up admin account…',
  selection: {
    menuLabel: (count) => `Set up admin account on selected (${count})…`,
    run: (hostIds) => openAdminSetup(hostIds),
  },
  paletteTitle: (_kind, name) => `Set up admin account on ${name}…`,
  run: (node) => openAdminSetup(node.kind === 'host' ? [node.id] : groupHosts(node.id)),
});
addPaletteProvider('admin', () => [
  {
    id: 'admin.setup',
    title: 'Set up admin account…',
    group: 'Hosts',
    kind: 'action',
    run: () => openAdminSetup(coreDataStore.getState().tree.hosts.map((h) => h.id)),
  },
]);
