// The "Updates for <name>" menu of a host, a group or the selected hosts.

import { coreDataStore } from '../base/core_data';
import type { MenuItem } from '../base/ui/menu';
import { groupAndBelow } from './update_rules';
import { checkHosts, openUpdateRunDialog, openUpdateSettings, openUpdatesTab } from './updates_store';

export type UpdatesTarget = { kind: 'host'; id: string } | { kind: 'group'; id: string } | { kind: 'hosts'; ids: string[] };

export function targetHosts(target: UpdatesTarget): string[] {
  if (target.kind === 'host') return [target.id];
  if (target.kind === 'hosts') return target.ids;
  const { groups, hosts } = coreDataStore.getState().tree;
  const inside = groupAndBelow(groups, target.id);
  return hosts.filter((h) => h.groupId !== null && inside.has(h.groupId)).map((h) => h.id);
}

export function updatesMenuItems(target: UpdatesTarget): MenuItem[] {
  const hostIds = targetHosts(target);
  const group = target.kind === 'group';
  const request = (rebootOnly: boolean) => ({ hostIds: group ? [] : hostIds, groupId: group ? target.id : null, rebootOnly });
  const items: MenuItem[] = [
    { label: 'Check for updates now', disabled: hostIds.length === 0, onSelect: () => void checkHosts(hostIds) },
    { label: group ? 'Update the group now…' : 'Update now…', onSelect: () => openUpdateRunDialog(request(false)) },
    { label: group ? 'Reboot the group…' : 'Reboot…', onSelect: () => openUpdateRunDialog(request(true)) },
  ];
  if (target.kind === 'group') items.push({ label: 'Group update settings…', onSelect: () => openUpdateSettings({ kind: 'group', id: target.id }) });
  else if (target.kind === 'host') items.push({ label: 'Update settings…', onSelect: () => openUpdateSettings({ kind: 'host', id: target.id }) });
  items.push({ label: 'Show in the Updates view', onSelect: () => openUpdatesTab() });
  return items;
}
