// The monitoring dot and the updates mark on a host's row of the tree.

import type { Host, Tree } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { hostsOnDashboards } from './dashboard_layout';
import { dashboardsStore } from './dashboards_store';
import { monitoringDot, updatesMark } from './health_texts';
import { LEVEL_COLOURS } from './levels';
import { healthStore, metricsStore } from './metrics_store';
import type { Dashboard } from './types';

// Every row asks; the set is worked out once per list and tree.
let cached: { list: Dashboard[]; tree: Tree; hosts: Set<string> } | null = null;
function onDashboards(list: Dashboard[], tree: Tree): Set<string> {
  if (cached?.list !== list || cached.tree !== tree) cached = { list, tree, hosts: hostsOnDashboards(list, tree) };
  return cached.hosts;
}

const DOT_COLOURS = { up: LEVEL_COLOURS.up, down: LEVEL_COLOURS.critical, waiting: LEVEL_COLOURS.none };

export function HostMarks({ host }: { host: Host }) {
  const sample = useStore(metricsStore, (s) => s.hosts[host.id]?.latest ?? null);
  const health = useStore(healthStore, (s) => s.hosts[host.id]);
  const watched = useStore(dashboardsStore, (s) => s.list);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const monitored = host.monitoring === true || onDashboards(watched, tree).has(host.id);
  const updates = updatesMark(health);
  const dot = monitored ? monitoringDot(sample, health) : null;
  return (
    <>
      {updates && (
        <span className={`row-mark updates-mark${updates.warning ? ' warning' : ''}`} role="img" title={updates.text} aria-label={updates.text}>
          ⬆
        </span>
      )}
      {dot && (
        <span
          className={`monitor-dot ${dot.status}`}
          role="img"
          title={dot.text}
          aria-label={dot.text}
          style={{ background: DOT_COLOURS[dot.status] }}
        />
      )}
    </>
  );
}
