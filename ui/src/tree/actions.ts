// What the tree's menus and keys do with hosts and groups. Every change goes
// to the engine; the tree reloads when the engine reports the change.

import { treeApi } from './api';
import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import type { Group, Host, NodeRef } from '../base/api/types';
import { choiceDialog, confirmDialog } from '../base/ui/dialogs';
import { type MenuItem, openFollowUpMenu } from '../base/ui/menu';
import { toast } from '../base/ui/toasts';
import { openGroupDialog, openWizard } from '../base/ui_store';
import { accountsStore } from '../base/accounts';
import { listNodeActions, type NodeAction } from '../base/main_view_slots';
import { openHostTerminal } from '../terminal';
import type { Account } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { buildTreeIndex, hostAccounts, isAdminLogin, subtree, type TreeIndex } from './tree_index';

// What a group's menu entry does for the hosts of the group and its
// subgroups; with none, the user is told so instead.
export function forGroupHosts(groupId: string, name: string, run: (hostIds: string[]) => void): void {
  const hostIds = subtree(buildTreeIndex(coreDataStore.getState().tree), groupId).hosts.map((h) => h.id);
  if (hostIds.length === 0) toast.info(`${name} has no hosts yet.`);
  else run(hostIds);
}

export function validServiceUrl(url: string): URL | null {
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed : null;
  } catch {
    return null;
  }
}

export async function openServiceLink(link: { label: string; url: string }): Promise<void> {
  const parsed = validServiceUrl(link.url);
  if (!parsed) {
    toast.error(`"${link.label}" is not a valid http(s) link.`);
    return;
  }
  const ok = await confirmDialog({
    title: 'Open service link?',
    message: `Open "${link.label}" in your browser?`,
    detail: parsed.href,
    confirm: 'Open link',
  });
  if (!ok) return;
  try {
    await platform().openExternal(parsed.href);
  } catch (error) {
    toast.error(`Could not open the link: ${errorMessage(error)}`);
  }
}

export function serviceLinks(host: Host): Array<{ label: string; url: string }> {
  return Array.isArray(host.serviceLinks) ? (host.serviceLinks as Array<{ label: string; url: string }>) : [];
}

export async function deleteHostFlow(host: Host): Promise<void> {
  const ok = await confirmDialog({
    title: 'Delete host?',
    message: `Delete "${host.name}" (${host.address})? Open sessions stay connected. This cannot be undone.`,
    confirm: 'Delete host',
    danger: true,
  });
  if (!ok) return;
  try {
    await treeApi.deleteHost(host.id);
    toast.info(`Deleted ${host.name}.`);
  } catch (error) {
    toast.error(`Could not delete ${host.name}: ${errorMessage(error)}`);
  }
}

export async function duplicateHostFlow(host: Host): Promise<void> {
  try {
    const copy = await treeApi.duplicateHost(host.id);
    toast.success(`Created ${copy.name}.`);
  } catch (error) {
    toast.error(`Could not duplicate ${host.name}: ${errorMessage(error)}`);
  }
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// The question for deleting a group, worded by what it holds.
export function deleteGroupQuestion(name: string, subgroups: number, hosts: number): string {
  if (subgroups === 0 && hosts === 0) return `Delete the empty group "${name}"?`;
  const parts = [];
  if (subgroups > 0) parts.push(plural(subgroups, 'subgroup', 'subgroups'));
  if (hosts > 0) parts.push(plural(hosts, 'host', 'hosts'));
  return `"${name}" contains ${parts.join(' and ')}. Keep them (they move up one level) or delete everything inside?`;
}

export async function deleteGroupFlow(index: TreeIndex, group: Group): Promise<void> {
  const inside = subtree(index, group.id);
  const message = deleteGroupQuestion(group.name, inside.groups.length, inside.hosts.length);
  let recursive: boolean | null;
  if (inside.groups.length === 0 && inside.hosts.length === 0) {
    recursive = (await confirmDialog({ title: 'Delete group?', message, confirm: 'Delete group', danger: true })) ? false : null;
  } else {
    recursive = await choiceDialog<boolean | null>({
      title: 'Delete group?',
      message,
      buttons: [
        { label: 'Cancel', value: null },
        { label: 'Keep contents', value: false, variant: 'primary' },
        { label: 'Delete everything', value: true, variant: 'danger' },
      ],
      defaultIndex: 0,
    });
  }
  if (recursive === null) return;
  try {
    await treeApi.deleteGroup(group.id, recursive);
    toast.info(`Deleted group ${group.name}.`);
  } catch (error) {
    toast.error(`Could not delete ${group.name}: ${errorMessage(error)}`);
  }
}

export async function moveNodeTo(node: NodeRef, parent: string | null, index: number): Promise<void> {
  try {
    await treeApi.moveNode(node, parent, index);
  } catch (error) {
    toast.error(`Could not move: ${errorMessage(error)}`);
  }
}

// Opens a terminal to each host, in the order given.
export function connectHosts(hosts: Host[]): void {
  for (const h of hosts) void openHostTerminal(h.id, h.name);
}

export interface ConnectChoice {
  accountId: string | null;
  label: string;
  hint?: string;
}

// The logins "Connect as…" offers for a host, worded for menus and the palette.
export function connectChoices(index: TreeIndex, host: Host, accounts: Account[]): ConnectChoice[] {
  return hostAccounts(index, host, accounts).map((entry) => {
    const who = entry.username.trim() ? entry.username : 'username asked when connecting';
    const label = `${entry.label} · ${who}${isAdminLogin(entry) ? ' (admin)' : ''}`;
    const hint =
      entry.id === null
        ? "The host's own login"
        : entry.fromGroupId !== null
          ? `From the group ${index.groups.get(entry.fromGroupId)?.name ?? ''}`
          : undefined;
    return { accountId: entry.id, label, ...(hint ? { hint } : {}) };
  });
}

// The "Connect as…" entry of a host's menus; none while the host has only
// one usable login.
export function connectAsItem(index: TreeIndex, host: Host): MenuItem | undefined {
  const choices = connectChoices(index, host, accountsStore.getState().list);
  if (choices.length <= 1) return undefined;
  return {
    label: 'Connect as…',
    onSelect: () =>
      openFollowUpMenu(
        `Connect to ${host.name} as`,
        choices.map((c) => ({
          label: c.label,
          ...(c.hint ? { hint: c.hint } : {}),
          onSelect: () => void openHostTerminal(host.id, host.name, c.accountId),
        })),
      ),
  };
}

// The entries other features add to a node's menu; `selection` holds the
// selected hosts when this host is one of two or more.
function nodeActionItems(kind: 'host' | 'group', node: Host | Group, selection: Host[] = []): MenuItem[] {
  const record = node as unknown as { [key: string]: unknown };
  const place = (action: NodeAction) => (kind === 'group' ? (action.groupOrder ?? action.order) : action.order);
  const offered = listNodeActions()
    .filter((action) => (kind === 'host' ? !action.groupsOnly : !action.hostsOnly) && (action.offeredFor?.(record) ?? true))
    .sort((a, b) => place(a) - place(b));
  return offered.map((action) => {
    const hint = action.menuHint?.(kind, node);
    if (kind === 'host' && selection.length >= 2 && action.selection) {
      const { menuLabel, run } = action.selection;
      return { label: menuLabel(selection.length), onSelect: () => run(selection.map((h) => h.id)) };
    }
    const label = kind === 'group' ? (action.groupMenuLabel ?? action.menuLabel) : action.menuLabel;
    return { label, onSelect: () => action.run({ kind, id: node.id }, node.name), ...(hint ? { hint } : {}) };
  });
}

// `selection`: the hosts selected in the tree; the menu offers them all when
// this host is one of two or more.
export function hostMenu(host: Host, index?: TreeIndex, selection: Host[] = []): MenuItem[] {
  const links = serviceLinks(host);
  const items: MenuItem[] = [];
  const many = selection.length >= 2 && selection.some((h) => h.id === host.id) ? selection : [];
  if (many.length > 0) items.push({ label: `Connect selected (${many.length})`, onSelect: () => connectHosts(many) });
  items.push({ label: 'Connect', onSelect: () => connectHosts([host]) });
  const connectAs = index ? connectAsItem(index, host) : undefined;
  if (connectAs) items.push(connectAs);
  items.push(...nodeActionItems('host', host, many));
  if (links.length > 0) {
    items.push('separator');
    for (const link of links) items.push({ label: `Open ${link.label}`, hint: link.url, onSelect: () => void openServiceLink(link) });
  }
  items.push(
    'separator',
    { label: 'Edit…', onSelect: () => openWizard({ mode: 'edit', hostId: host.id }) },
    { label: 'Duplicate', onSelect: () => void duplicateHostFlow(host) },
    { label: 'Delete…', danger: true, onSelect: () => void deleteHostFlow(host) },
  );
  return items;
}

export function groupMenu(index: TreeIndex, group: Group): MenuItem[] {
  return [
    { label: 'New host here…', onSelect: () => openWizard({ mode: 'add', groupId: group.id }) },
    { label: 'New subgroup…', onSelect: () => openGroupDialog({ mode: 'add', parentId: group.id }) },
    { label: 'Edit group…', onSelect: () => openGroupDialog({ mode: 'edit', groupId: group.id }) },
    ...nodeActionItems('group', group),
    'separator',
    { label: 'Delete group…', danger: true, onSelect: () => void deleteGroupFlow(index, group) },
  ];
}

export function isMainWindow(): boolean {
  return env().isMainWindow;
}
