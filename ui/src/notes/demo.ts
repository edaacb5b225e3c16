// The demo's stand-in for notes on hosts and groups.

import { type DemoEngine, type Rec, unit } from '../base/api/demo/demo_engine';

export function addNotesDemo(e: DemoEngine): void {
  e.handle('setNotes', (r) => {
    const node = r.node as Rec;
    (node.kind === 'host' ? e.host(node.id) : e.group(node.id)).notes = r.notes ?? null;
    e.emit('treeChanged');
    return unit;
  });
}
