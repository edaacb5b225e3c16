// The inventory as the tree shows it: children per parent in display order,
// group paths, values inherited down the group chain, and each host's
// logins.

import type { Account, Group, Host, InheritableSettings, NodeRef, Tree } from '../base/api/types';
import { compareNames } from '../base/names';

export interface TreeIndex {
  groups: Map<string, Group>;
  hosts: Map<string, Host>;
  // Keyed by parent id; null is the top level.
  childGroups: Map<string | null, Group[]>;
  childHosts: Map<string | null, Host[]>;
}

function byOrder<T extends { sortOrder: number; name: string }>(a: T, b: T): number {
  const d = Number(a.sortOrder) - Number(b.sortOrder);
  return d !== 0 ? d : compareNames(a.name, b.name);
}

function push<T>(map: Map<string | null, T[]>, key: string | null, value: T) {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

export function buildTreeIndex(tree: Tree): TreeIndex {
  const groups = new Map(tree.groups.map((g) => [g.id, g]));
  const hosts = new Map(tree.hosts.map((h) => [h.id, h]));
  const childGroups = new Map<string | null, Group[]>();
  const childHosts = new Map<string | null, Host[]>();
  // A parent that names no known group puts the node at the top level.
  for (const g of tree.groups) push(childGroups, g.parentId && groups.has(g.parentId) ? g.parentId : null, g);
  for (const h of tree.hosts) push(childHosts, h.groupId && groups.has(h.groupId) ? h.groupId : null, h);
  for (const list of childGroups.values()) list.sort(byOrder);
  for (const list of childHosts.values()) list.sort(byOrder);
  return { groups, hosts, childGroups, childHosts };
}

export function parentOfGroup(index: TreeIndex, group: Group): string | null {
  return group.parentId && index.groups.has(group.parentId) ? group.parentId : null;
}

export function parentOfHost(index: TreeIndex, host: Host): string | null {
  return host.groupId && index.groups.has(host.groupId) ? host.groupId : null;
}

const MAX_CHAIN = 10_000;

// The group and its ancestors, nearest first; bounded so a cycle cannot hang.
export function ancestorChain(index: TreeIndex, groupId: string | null): Group[] {
  const chain: Group[] = [];
  let id = groupId;
  while (id && chain.length < MAX_CHAIN) {
    const g = index.groups.get(id);
    if (!g || chain.includes(g)) break;
    chain.push(g);
    id = g.parentId;
  }
  return chain;
}

export function groupPath(index: TreeIndex, groupId: string | null, maxLevels = MAX_CHAIN): string {
  return ancestorChain(index, groupId)
    .slice(0, maxLevels)
    .reverse()
    .map((g) => g.name)
    .join(' / ');
}

export function isDescendantOrSelf(index: TreeIndex, groupId: string, ancestorId: string): boolean {
  return ancestorChain(index, groupId).some((g) => g.id === ancestorId);
}

export interface Inherited<T> {
  value: T;
  groupId: string;
}

export function groupDefaults(g: Group): InheritableSettings {
  const d = (g.defaults ?? {}) as Partial<InheritableSettings>;
  return { username: d.username ?? null, credentialId: d.credentialId ?? null, jumpHostId: d.jumpHostId ?? null, profileId: d.profileId ?? null };
}

export function hostOverrides(h: Host): InheritableSettings {
  const o = (h.overrides ?? {}) as Partial<InheritableSettings>;
  return { username: o.username ?? null, credentialId: o.credentialId ?? null, jumpHostId: o.jumpHostId ?? null, profileId: o.profileId ?? null };
}

// The first group from `groupId` upwards that sets `key`.
export function inherited(index: TreeIndex, groupId: string | null, key: keyof InheritableSettings): Inherited<string> | null {
  for (const g of ancestorChain(index, groupId)) {
    const value = groupDefaults(g)[key];
    if (value !== null && value !== '') return { value, groupId: g.id };
  }
  return null;
}

export function effectiveUsername(index: TreeIndex, host: Host): string {
  return hostOverrides(host).username ?? inherited(index, parentOfHost(index, host), 'username')?.value ?? '';
}

// Every group and host below a group, at any depth.
export function subtree(index: TreeIndex, groupId: string): { groups: Group[]; hosts: Host[] } {
  const groups: Group[] = [];
  const hosts: Host[] = [];
  const walk = (id: string, depth: number) => {
    if (depth > MAX_CHAIN) return;
    hosts.push(...(index.childHosts.get(id) ?? []));
    for (const g of index.childGroups.get(id) ?? []) {
      groups.push(g);
      walk(g.id, depth + 1);
    }
  };
  walk(groupId, 0);
  return { groups, hosts };
}

export function nodeKey(node: NodeRef): string {
  return `${node.kind === 'group' ? 'g' : 'h'}:${node.id}`;
}

export function parseNodeKey(key: string): NodeRef | null {
  const m = /^([gh]):(.+)$/.exec(key);
  if (!m) return null;
  return { kind: m[1] === 'g' ? 'group' : 'host', id: m[2]! };
}

// One login a host offers.
export interface HostAccount {
  // The account's id, or null for the host's own (default) login.
  id: string | null;
  label: string;
  username: string;
  credentialId: string | null;
  role: 'user' | 'admin';
  // The group it comes from, null for the host's own accounts.
  fromGroupId: string | null;
  replacesInherited: boolean;
}

function accountOrder(a: Account, b: Account): number {
  const d = Number(a.sortOrder) - Number(b.sortOrder);
  return d !== 0 ? d : compareNames(a.label, b.label);
}

export function isAdminLogin(entry: { role: string; username: string }): boolean {
  return entry.role === 'admin' || entry.username.trim() === 'root';
}

export function hostAccounts(index: TreeIndex, host: Host, accounts: Account[], username?: string): HostAccount[] {
  const chain = ancestorChain(index, parentOfHost(index, host));
  const own = hostOverrides(host);
  const list: HostAccount[] = [
    {
      id: null,
      label: 'Default',
      username: username || own.username || inherited(index, parentOfHost(index, host), 'username')?.value || '',
      credentialId: own.credentialId ?? inherited(index, parentOfHost(index, host), 'credentialId')?.value ?? null,
      role: 'user',
      fromGroupId: null,
      replacesInherited: false,
    },
  ];
  const ownedBy = (kind: 'group' | 'host', id: string) =>
    accounts.filter((a) => a.owner.kind === kind && a.owner.id === id).sort(accountOrder);
  const groupLabels = new Set(chain.flatMap((g) => ownedBy('group', g.id).map((a) => a.label.toLowerCase())));
  const seen = new Set<string>();
  for (const a of ownedBy('host', host.id)) {
    seen.add(a.label.toLowerCase());
    list.push({ ...pick(a), fromGroupId: null, replacesInherited: groupLabels.has(a.label.toLowerCase()) });
  }
  for (const g of chain) {
    for (const a of ownedBy('group', g.id)) {
      const key = a.label.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      list.push({ ...pick(a), fromGroupId: g.id, replacesInherited: false });
    }
  }
  return list;
}

function pick(a: Account) {
  return { id: a.id, label: a.label, username: a.username, credentialId: a.credentialId, role: a.role };
}
