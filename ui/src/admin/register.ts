// Puts the admin account setup into the main view: "Set up admin account…"
// on hosts, selections and groups (menu and palette), and its dialog.

import { addNodeAction, mainViewExtras } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { forGroupHosts } from '../tree';
import { AdminDialogHost } from './admin_dialog';
import { openAdminSetup, resetAdminSetup } from './admin_store';

mainViewExtras.push(AdminDialogHost);
onResetOnLock(resetAdminSetup);

addNodeAction({
  id: 'admin',
  order: 25,
  menuLabel: 'Set up admin account…',
  selection: {
    menuLabel: (count) => `Set up admin account on selected (${count})…`,
    run: (hostIds) => openAdminSetup(hostIds),
  },
  paletteTitle: (kind, name) => (kind === 'group' ? `Set up admin account on group ${name}…` : `Set up admin account on ${name}…`),
  run: (node, name) => (node.kind === 'host' ? openAdminSetup([node.id]) : forGroupHosts(node.id, name, (hostIds) => openAdminSetup(hostIds, name))),
});
