// The demo's stand-in for the tree's own edits: deleting, duplicating and
// moving its groups and hosts.

import { type DemoEngine, demoId, fail, type Rec, reply, unit } from '../base/api/demo/demo_engine';

export function addTreeDemo(e: DemoEngine): void {
  const changed = () => e.emit('treeChanged');
  e.handle('deleteGroup', (r) => {
    const inside = e.groupAndBelow(r.id);
    if (!r.recursive && (e.hosts.some((h) => inside.has(String(h.groupId))) || inside.size > 1)) fail('invalidInput', 'the group is not empty');
    for (const h of e.hosts.filter((x) => inside.has(String(x.groupId)))) e.record('hostDeleted', String(h.id), null, `Deleted host ${String(h.name)}`);
    e.hosts = e.hosts.filter((h) => !inside.has(String(h.groupId)));
    e.groups = e.groups.filter((g) => !inside.has(String(g.id)));
    changed();
    return unit;
  });
  e.handle('duplicateHost', (r) => {
    const h = e.host(r.id);
    const copy = { ...JSON.parse(JSON.stringify(h)), id: demoId('h'), name: `${String(h.name)} (copy)`, sortOrder: e.hosts.length };
    e.hosts.push(copy);
    e.record('hostCreated', String(copy.id), null, `Added host ${String(copy.name)}`);
    changed();
    return reply('host', copy);
  });
  e.handle('deleteHost', (r) => {
    const h = e.host(r.id);
    e.record('hostDeleted', String(h.id), null, `Deleted host ${String(h.name)}`);
    e.hosts = e.hosts.filter((x) => x !== h);
    changed();
    return unit;
  });
  e.handle('moveNode', (r) => {
    const node = r.node as Rec;
    const list = node.kind === 'host' ? e.hosts : e.groups;
    const item = node.kind === 'host' ? e.host(node.id) : e.group(node.id);
    if (node.kind === 'host') item.groupId = r.parent ?? null;
    else item.parentId = r.parent ?? null;
    const siblings = list.filter((x) => x !== item && (node.kind === 'host' ? x.groupId : x.parentId) === (r.parent ?? null)).sort((a, b) => Number(a.sortOrder) - Number(b.sortOrder));
    siblings.splice(Math.max(0, Math.min(Number(r.index), siblings.length)), 0, item);
    siblings.forEach((x, i) => (x.sortOrder = i));
    changed();
    return unit;
  });
}
