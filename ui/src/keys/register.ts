// Puts key management into the main view: the key dialogs, the Credentials
// page with "Generate SSH key…" and each key's "Key…" menu, the host wizard's
// offer of a key after a password login test, "Install SSH key…" on hosts,
// selections and groups, the password-login switch on hosts (menu and
// palette), the palette's
// "Generate SSH key…", the "Credential health" settings page, and the reset on lock.

import {
  addNodeAction,
  addPaletteProvider,
  addSettingsPage,
  hostTestOffer,
  mainViewExtras,
} from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { forGroupHosts } from '../tree';
import { CredentialsPage } from './credentials_page';
import { HealthPage } from './health_page';
import { KeyDialogsHost } from './key_dialogs';
import { keyOffer } from './key_menu';
import { keysStore, resetKeysOnLock } from './keys_store';

mainViewExtras.push(KeyDialogsHost);
hostTestOffer.current = keyOffer;
onResetOnLock(resetKeysOnLock);

addNodeAction({
  id: 'installKey',
  order: 20,
  menuLabel: 'Install SSH key…',
  selection: {
    menuLabel: (count) => `Install SSH key on selected (${count})…`,
    run: (hostIds) => keysStore.setState({ deploy: { hostIds, credentialId: null } }),
  },
  paletteTitle: (kind, name) => (kind === 'group' ? `Install SSH key on group ${name}…` : `Install SSH key on ${name}…`),
  run: (node, name) => {
    if (node.kind === 'host') return keysStore.setState({ deploy: { hostIds: [node.id], credentialId: null } });
    forGroupHosts(node.id, name, (hostIds) => keysStore.setState({ deploy: { hostIds, groupId: node.id, credentialId: null } }));
  },
});
addNodeAction({
  id: 'passwordOff',
  order: 21,
  hostsOnly: true,
  offeredFor: (host) => host.passwordLoginOffAt == null,
  menuLabel: 'Turn off password login…',
  paletteTitle: (_kind, name) => `Turn off password login on ${name}…`,
  run: (node) => keysStore.setState({ passwordLogin: { hostId: node.id, enable: false } }),
});
addNodeAction({
  id: 'passwordOn',
  order: 22,
  hostsOnly: true,
  offeredFor: (host) => host.passwordLoginOffAt != null,
  menuLabel: 'Turn password login back on…',
  paletteTitle: (_kind, name) => `Turn password login back on for ${name}…`,
  run: (node) => keysStore.setState({ passwordLogin: { hostId: node.id, enable: true } }),
});
addPaletteProvider('keys', () => [
  { id: 'app.generateKey', title: 'Generate SSH key…', group: 'Security', kind: 'action', run: () => keysStore.setState({ generate: {} }) },
]);
addSettingsPage({
  id: 'credentials',
  label: 'Credentials',
  tab: 'Credentials',
  section: 'Credentials and keys',
  tooltip: 'Saved passwords and keys, their health report and the host keys you trust.',
  order: 50,
  view: CredentialsPage,
});
addSettingsPage({
  id: 'health',
  label: 'Credential health',
  tab: 'Health',
  section: 'Credentials and keys',
  tooltip: 'Unused credentials, weak and old keys, and logins that still use a password.',
  order: 55,
  view: HealthPage,
});
