// Puts fleet runs into the main view: the "Run command" dialog, the
// "Fleet runs" tab, "Run command…" on hosts, selections and groups, the
// New tab menu and palette entries, "Run on hosts…" on every clip, and the
// reset on lock.

import './fleet.css';

import { addNewTabMenuEntry, addNodeAction, addPaletteProvider, addTabKind, mainViewExtras } from '../base/main_view_slots';
import { coreDataStore } from '../base/core_data';
import { onResetOnLock } from '../base/reset';
import { clipRowActions } from '../clips';
import { FleetRunsTab } from './fleet_tab';
import { FLEET_TAB_KIND, openFleetTab, openRunDialog, resetFleetOnLock } from './fleet_store';
import { RunDialogHost } from './run_dialog';

mainViewExtras.push(RunDialogHost);
addTabKind(FLEET_TAB_KIND, { view: FleetRunsTab, noun: 'Fleet runs' });
onResetOnLock(resetFleetOnLock);

// A group's hosts, its subgroups' included.
function hostsOfGroup(groupId: string): string[] {
  const { groups, hosts } = coreDataStore.getState().tree;
  const inside = new Set([groupId]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const g of groups) {
      if (g.parentId !== null && inside.has(g.parentId) && !inside.has(g.id)) {
        inside.add(g.id);
        grew = true;
      }
    }
  }
  return hosts.filter((h) => h.groupId !== null && inside.has(h.groupId)).map((h) => h.id);
}

addNodeAction({
  id: 'fleet',
  // After Set up admin account.
  order: 26,
  menuLabel: 'Run command…',
  selection: {
    menuLabel: (count) => `Run command on selected (${count})…`,
    run: (hostIds) => openRunDialog({ hostIds }),
  },
  paletteTitle: (kind, name) => (kind === 'group' ? `Run a command on the hosts of ${name}…` : `Run a command on ${name}…`),
  run: (node) =>
    openRunDialog(node.kind === 'group' ? { hostIds: hostsOfGroup(node.id), groupId: node.id } : { hostIds: [node.id] }),
});

addNewTabMenuEntry({ order: 20, items: () => [{ label: 'Fleet runs', onSelect: () => openFleetTab() }] });

addPaletteProvider('fleet', () => [
  {
    id: 'fleet.run',
    title: 'Run a command on several hosts…',
    group: 'Fleet',
    kind: 'action',
    keywords: 'fleet run command script hosts parallel rolling',
    run: () => openRunDialog({ hostIds: [], pickHosts: true }),
  },
  { id: 'fleet.tab', title: 'Fleet runs', group: 'Fleet', kind: 'view', keywords: 'fleet runs history output', run: () => openFleetTab() },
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
