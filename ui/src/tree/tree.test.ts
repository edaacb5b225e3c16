import { describe, expect, it } from 'vitest';

import type { Account, Group, Host, NodeRef } from '../base/api/types';
import { addNodeAction } from '../base/main_view_slots';
import type { MenuEntry } from '../base/ui/menu';
import { connectChoices, deleteGroupQuestion, groupMenu, hostMenu, validServiceUrl } from './actions';
import { computeDrop, dropOnEmptyArea, dropPosition } from './drag';
import { searchTree } from './search';
import { buildTreeIndex, groupPath, hostAccounts, inherited, isAdminLogin } from './tree_index';
import { visibleRows } from './tree_rows';

const none = { username: null, credentialId: null, jumpHostId: null, profileId: null };

function group(id: string, parentId: string | null, sortOrder: number, extra: Partial<Group> = {}): Group {
  return { id, parentId, name: id, sortOrder, defaults: none, color: null, notes: null, ...extra };
}

function host(id: string, groupId: string | null, sortOrder: number, extra: Partial<Host> = {}): Host {
  return { id, groupId, name: id, address: `${id}.lan`, port: 22, sortOrder, overrides: none, tags: [], notes: null, ...extra };
}

// prod ─┬─ web (group) ─ web-01, web-02
//       ├─ db-01
// lab (group, empty)
// loose (top-level host)
const tree = {
  groups: [
    group('prod', null, 1, { defaults: { ...none, username: 'deploy', credentialId: 'cred-prod' } }),
    group('web', 'prod', 1, { defaults: { ...none, username: 'www' } }),
    group('lab', null, 2),
  ],
  hosts: [
    host('web-02', 'web', 2),
    host('web-01', 'web', 1, { tags: ['prod', 'nginx'] }),
    host('db-01', 'prod', 1, { notes: 'Backups run at 02:00 from cron' }),
    host('loose', null, 1),
    host('orphan', 'missing-group', 0),
  ],
};
const index = buildTreeIndex(tree);
const ref = (kind: NodeRef['kind'], id: string): NodeRef => ({ kind, id });

describe('tree index', () => {
  it('orders children by sort order, then name, and lifts orphans to the top level', () => {
    const rows = visibleRows(index, null, new Set()).map((r) => `${'  '.repeat(r.depth)}${r.key}`);
    expect(rows).toEqual(['g:prod', '  g:web', '    h:web-01', '    h:web-02', '  h:db-01', 'g:lab', 'h:orphan', 'h:loose']);
  });

  it('breaks sort-order ties by name', () => {
    const tied = buildTreeIndex({ groups: [], hosts: [host('beta', null, 1), host('Alpha', null, 1)] });
    expect(tied.childHosts.get(null)!.map((h) => h.id)).toEqual(['Alpha', 'beta']);
  });

  it('hides the rows of a folded group', () => {
    expect(visibleRows(index, null, new Set(['prod'])).map((r) => r.key)).toEqual(['g:prod', 'g:lab', 'h:orphan', 'h:loose']);
  });

  it('joins group paths and finds the nearest inherited value', () => {
    expect(groupPath(index, 'web')).toBe('prod / web');
    expect(inherited(index, 'web', 'username')).toEqual({ value: 'www', groupId: 'web' });
    expect(inherited(index, 'web', 'credentialId')).toEqual({ value: 'cred-prod', groupId: 'prod' });
    expect(inherited(index, 'lab', 'username')).toBeNull();
  });

  it('stops at a cycle in the group chain', () => {
    const looped = buildTreeIndex({ groups: [group('a', 'b', 0), group('b', 'a', 0)], hosts: [] });
    expect(groupPath(looped, 'a')).toBe('b / a');
  });
});

describe('search', () => {
  it('finds a host by name and tag words and shows its groups', () => {
    const result = searchTree(index, 'web prod')!;
    expect(visibleRows(index, result, new Set(['prod', 'web'])).map((r) => r.key)).toEqual(['g:prod', 'g:web', 'h:web-01']);
    expect(result.inNotes.size).toBe(0);
  });

  it('marks a host found only through its notes', () => {
    const result = searchTree(index, 'cron')!;
    expect([...result.visible].sort()).toEqual(['g:prod', 'h:db-01']);
    expect([...result.inNotes]).toEqual(['h:db-01']);
  });

  it('matches the login text and shows a matching group with its subtree', () => {
    expect([...searchTree(index, 'www@web-02')!.visible].sort()).toEqual(['g:prod', 'g:web', 'h:web-02']);
    expect([...searchTree(index, 'web')!.visible]).toEqual(expect.arrayContaining(['g:web', 'h:web-01', 'h:web-02']));
  });

  it('treats blank text as no search', () => {
    expect(searchTree(index, '   ')).toBeNull();
  });
});

describe('drag and drop', () => {
  it.each([
    ['group', 0, 'before'],
    ['group', 7, 'before'],
    ['group', 8, 'inside'],
    ['group', 24, 'inside'],
    ['group', 25, 'after'],
    ['host', 15, 'before'],
    ['host', 16, 'after'],
  ] as const)('%s row at %spx of 32 is %s', (kind, offset, position) => {
    expect(dropPosition(kind, offset, 32)).toBe(position);
  });

  it.each([
    ['a node on itself', ref('host', 'web-01'), ref('host', 'web-01'), 'before'],
    ['a group on itself', ref('group', 'prod'), ref('group', 'prod'), 'inside'],
    ['a group into its child group', ref('group', 'prod'), ref('group', 'web'), 'inside'],
    ['a group next to its child group', ref('group', 'prod'), ref('group', 'web'), 'after'],
    ['a group on a host in its subtree', ref('group', 'prod'), ref('host', 'web-02'), 'before'],
  ] as const)('refuses %s', (_what, dragged, target, position) => {
    expect(computeDrop(index, dragged, target, position)).toBeNull();
  });

  it.each([
    ['a host inside a group goes last among its hosts', ref('host', 'loose'), ref('group', 'web'), 'inside', { parent: 'web', index: 2 }],
    ['a host after a sibling host', ref('host', 'web-01'), ref('host', 'web-02'), 'after', { parent: 'web', index: 1 }],
    ['a host before a host elsewhere', ref('host', 'loose'), ref('host', 'web-02'), 'before', { parent: 'web', index: 1 }],
    ['a host next to a group goes first among hosts', ref('host', 'web-02'), ref('group', 'web'), 'after', { parent: 'prod', index: 0 }],
    ['a group next to a host goes last among groups', ref('group', 'lab'), ref('host', 'db-01'), 'before', { parent: 'prod', index: 1 }],
    ['a group before a top-level group', ref('group', 'lab'), ref('group', 'prod'), 'before', { parent: null, index: 0 }],
    ['a group inside a group', ref('group', 'lab'), ref('group', 'web'), 'inside', { parent: 'web', index: 0 }],
  ] as const)('%s', (_what, dragged, target, position, move) => {
    expect(computeDrop(index, dragged, target, position)).toEqual(move);
  });

  it('moves a node dropped on the empty area to the end of its kind at the top level', () => {
    expect(dropOnEmptyArea(index, ref('host', 'web-01'))).toEqual({ parent: null, index: 2 });
    expect(dropOnEmptyArea(index, ref('group', 'prod'))).toEqual({ parent: null, index: 1 });
  });
});

describe('accounts of a host', () => {
  const account = (id: string, owner: NodeRef, label: string, username: string, sortOrder: number, role: 'user' | 'admin' = 'user'): Account => ({
    id,
    owner,
    label,
    username,
    credentialId: null,
    role,
    sortOrder,
  });
  const accounts = [
    account('a1', ref('group', 'prod'), 'Admin', 'root', 1, 'admin'),
    account('a2', ref('group', 'web'), 'deploy', 'deployer', 1),
    account('a3', ref('host', 'web-01'), 'admin', 'ops', 1),
    account('a4', ref('group', 'prod'), 'backup', 'bk', 2),
  ];

  it('lists the default, own accounts, then inherited ones nearest first, replacing same labels', () => {
    const list = hostAccounts(index, index.hosts.get('web-01')!, accounts);
    expect(list.map((a) => [a.label, a.username, a.fromGroupId, a.replacesInherited])).toEqual([
      ['Default', 'www', null, false],
      ['admin', 'ops', null, true],
      ['deploy', 'deployer', 'web', false],
      ['backup', 'bk', 'prod', false],
    ]);
    expect(list[0]!.credentialId).toBe('cred-prod');
  });

  it('words each login for Connect as…, with where it comes from', () => {
    const choices = connectChoices(index, index.hosts.get('web-01')!, accounts);
    expect(choices).toEqual([
      { accountId: null, label: 'Default · www', hint: "The host's own login" },
      { accountId: 'a3', label: 'admin · ops' },
      { accountId: 'a2', label: 'deploy · deployer', hint: 'From the group web' },
      { accountId: 'a4', label: 'backup · bk', hint: 'From the group prod' },
    ]);
  });

  it('marks admin logins and says when the username is asked for', () => {
    const loose = index.hosts.get('loose')!;
    const own = [account('r1', ref('host', 'loose'), 'root', 'root', 1), account('r2', ref('host', 'loose'), 'ops', 'ops', 2, 'admin')];
    expect(connectChoices(index, loose, own).map((c) => c.label)).toEqual([
      'Default · username asked when connecting',
      'root · root (admin)',
      'ops · ops (admin)',
    ]);
  });

  it.each([
    [{ role: 'admin', username: 'ops' }, true],
    [{ role: 'user', username: ' root ' }, true],
    [{ role: 'user', username: 'rooter' }, false],
  ])('%o counts as admin: %s', (entry, admin) => {
    expect(isAdminLogin(entry)).toBe(admin);
  });
});

describe('group deletion and links', () => {
  it.each([
    [0, 0, 'Delete the empty group "lab"?'],
    [2, 5, '"lab" contains 2 subgroups and 5 hosts. Keep them (they move up one level) or delete everything inside?'],
    [0, 1, '"lab" contains 1 host. Keep them (they move up one level) or delete everything inside?'],
  ])('%s subgroups and %s hosts: %s', (groups, hosts, text) => {
    expect(deleteGroupQuestion('lab', groups, hosts)).toBe(text);
  });

  it.each([
    ['https://grafana.lan/d/1', true],
    ['http://10.0.0.5:8080', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['not a url', false],
  ])('%s opens: %s', (url, ok) => {
    expect(validServiceUrl(url) !== null).toBe(ok);
  });
});

describe('actions of features on the node menus', () => {
  const ran: string[] = [];
  addNodeAction({
    id: 'board',
    order: 1,
    menuLabel: 'Add to board…',
    groupMenuLabel: 'Add group to board…',
    selection: { menuLabel: (n) => `Add selected (${n}) to board…`, run: (ids) => ran.push(`many ${ids.join(',')}`) },
    paletteTitle: (_kind, name) => name,
    run: (node) => ran.push(`one ${node.id}`),
  });
  addNodeAction({ id: 'one', order: 2, hostsOnly: true, menuLabel: 'Just this one…', paletteTitle: (_kind, name) => name, run: (node) => ran.push(`only ${node.id}`) });
  addNodeAction({ id: 'here', order: 3, groupsOnly: true, menuLabel: 'Find hosts here…', paletteTitle: (_kind, name) => name, run: (node) => ran.push(`here ${node.id}`) });
  const [web1, web2, db1] = ['web-01', 'web-02', 'db-01'].map((id) => index.hosts.get(id)!);
  const entry = (items: ReturnType<typeof hostMenu>, label: string) =>
    items.find((i): i is MenuEntry => i !== 'separator' && i.label === label);

  it.each([
    ['alone', web1!, [], ['Add to board…', 'Just this one…'], 'Add to board…', 'one web-01'],
    ['one of two selected', web1!, [web1!, web2!], ['Add selected (2) to board…', 'Just this one…'], 'Add selected (2) to board…', 'many web-01,web-02'],
    ['outside the selection', db1!, [web1!, web2!], ['Add to board…', 'Just this one…'], 'Add to board…', 'one db-01'],
  ])('on a host %s', (_name, h, selection, labels, choose, done) => {
    const items = hostMenu(h, index, selection);
    const texts = items.flatMap((i) => (i === 'separator' ? [] : [i.label]));
    for (const label of labels) expect(texts).toContain(label);
    expect(texts).not.toContain('Find hosts here…');
    ran.length = 0;
    entry(items, choose)!.onSelect();
    expect(ran).toEqual([done]);
  });

  it('words the entry for a group and leaves out host-only entries', () => {
    const texts = groupMenu(index, index.groups.get('web')!).flatMap((i) => (i === 'separator' ? [] : [i.label]));
    expect(texts).toContain('Add group to board…');
    expect(texts).toContain('Find hosts here…');
    expect(texts).not.toContain('Add to board…');
    expect(texts).not.toContain('Just this one…');
  });
});
