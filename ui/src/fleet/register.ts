// Puts fleet runs into the main view: the "Run command" dialog, the
// "Fleet runs" tab, "Run command…" on hosts, selections and groups, the
// New tab menu and palette entries, "Run on hosts…" on every clip, and the
// reset on lock.

import './fleet.css';

import { addNewTabMenuEntry, addNodeAction, addPaletteProvider, addTabKind, mainViewExtras } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { clipRowActions } from '../clips';
import { forGroupHosts } from '../tree';
import { FleetRunsTab } from './fleet_tab';
import { FLEET_TAB_KIND, openFleetTab, openRunDialog, resetFleetOnLock } from './fleet_store';
import { RunDialogHost } from './run_dialog';

mainViewExtras.push(RunDialogHost);
addTabKind(FLEET_TAB_KIND, { view: FleetRunsTab, noun: 'Fleet runs' });
onResetOnLock(resetFleetOnLock);

addNodeAction({
  id: 'run',
  // After Set up admin account.
  order: 26,
  menuLabel: 'Run command…',
  selection: {
    menuLabel: (count) => `Run command on selected (${count})…`,
    run: (hostIds) => openRunDialog({ hostIds }),
  },
  paletteTitle: (kind, name) => (kind === 'group' ? `Run command on group ${name}…` : `Run command on ${name}…`),
  run: (node, name) =>
    node.kind === 'group' ? forGroupHosts(node.id, name, (hostIds) => openRunDialog({ hostIds, groupId: node.id })) : openRunDialog({ hostIds: [node.id] }),
});

addNewTabMenuEntry({ order: 20, items: () => [{ label: 'Fleet runs', onSelect: () => openFleetTab() }] });

addPaletteProvider('fleet', () => [
  {
    id: 'app.fleetRun',
    title: 'Run a command on several hosts…',
    group: 'Fleet',
    kind: 'action',
    keywords: 'fleet run command script hosts parallel rolling',
    run: () => openRunDialog({ hostIds: [], pickHosts: true }),
  },
  { id: 'view.fleet', title: 'Fleet runs', group: 'Views', kind: 'view', keywords: 'fleet runs history output', run: () => openFleetTab() },
]);

clipRowActions.push({
  glyph: 'hosts',
  title: 'Run on hosts…',
  // The terminals "Send to" reaches, or the host picker when it reaches none.
  run: (clip, terminals) =>
    openRunDialog(
      terminals.length > 0
        ? { hostIds: [], sessionIds: terminals, name: clip.label ?? '', text: clip.text }
        : { hostIds: clip.hostId ? [clip.hostId] : [], pickHosts: true, name: clip.label ?? '', text: clip.text },
    ),
});
