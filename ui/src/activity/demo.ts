// The demo's stand-in for the activity history: the entries its parts
// record, listed and cleared.

import { type DemoEngine, unit } from '../base/api/demo/demo_engine';

export function addActivityDemo(e: DemoEngine): void {
  e.handle('listActivity', (r) => {
    const q = r.query as { hostId: string | null; kinds: string[]; since: number | null; until: number | null; beforeId: number | null; limit: number };
    const limit = Math.min(q.limit || 200, 1000);
    const picked = e.activityLog
      .filter((e) => (q.hostId === null || e.hostId === q.hostId) && (q.kinds.length === 0 || q.kinds.includes(String(e.kind))))
      .filter((e) => (q.since === null || Number(e.at) >= q.since) && (q.until === null || Number(e.at) < q.until))
      .filter((e) => q.beforeId === null || Number(e.id) < q.beforeId)
      .sort((a, b) => Number(b.id) - Number(a.id));
    const entries = picked.slice(0, limit);
    return { kind: 'activity', value: { entries, nextBeforeId: picked.length > limit ? entries[entries.length - 1]!.id : null } };
  });
  e.handle('clearActivity', () => {
    e.activityLog = [];
    e.emit('activityCleared');
    return unit;
  });
}
