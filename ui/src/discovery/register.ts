// Puts discovery and host import into the main view: the discovery dialog,
// "Discover hosts here…" on every group (menu and palette), "Discover
// hosts…" in the palette, and the Import page of the settings.

import { addNodeAction, addPaletteProvider, addSettingsPage, mainViewExtras } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { DiscoveryDialogHost } from './discovery_dialog';
import { openSettings } from '../base/ui_store';
import { closeDiscovery, openDiscovery } from './discovery_store';
import { ImportPage } from './import_page';

mainViewExtras.push(DiscoveryDialogHost);
onResetOnLock(closeDiscovery);
addNodeAction({
  id: 'discover',
  // Between Run command and Updates on a group's menu.
  order: 27,
  groupsOnly: true,
  menuLabel: 'Discover hosts here…',
  paletteTitle: (_kind, name) => `Discover hosts in ${name}…`,
  run: (node) => openDiscovery(node.id),
});
addPaletteProvider('discovery', () => [
  { id: 'app.discover', title: 'Discover hosts on the network…', group: 'Hosts', kind: 'action', run: () => openDiscovery(null) },
  { id: 'app.importHosts', title: 'Import hosts (PuTTY, CSV, OpenSSH)…', group: 'Data', kind: 'action', run: () => openSettings('import') },
]);
addSettingsPage({
  id: 'import',
  label: 'Import',
  tab: 'Import',
  section: 'Backup and import',
  tooltip: 'Hosts from PuTTY, CSV files and the OpenSSH client configuration.',
  order: 85,
  view: ImportPage,
});
