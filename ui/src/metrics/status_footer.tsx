// The status bar's metrics of the host of the active terminal tab.

import { env } from '../base/api/env';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { focusedSavedHost, tabsStore } from '../terminal';
import { LevelDot } from './charts';
import { thresholdsForHost } from './dashboard_layout';
import { dashboardsStore } from './dashboards_store';
import { footerItems, footerLabel } from './footer_items';
import { LEVEL_COLOURS, overallLevel } from './levels';
import { healthStore, metricsStore, openMetricsWindow, useDocumentVisible, useMetricsSubscription } from './metrics_store';

export function MetricsFooter() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  const hostId = useStore(tabsStore, focusedSavedHost);
  const host = useStore(coreDataStore, (s) => (hostId ? s.tree.hosts.find((h) => h.id === hostId) : undefined));
  const visible = useDocumentVisible();
  const ids = Array.isArray(settings?.footerMetrics) ? (settings.footerMetrics as string[]) : [];
  const on = settings?.footerMetricsVisible !== false && ids.length > 0 && host !== undefined;
  useMetricsSubscription(`footer:${env().windowLabel}`, on && hostId ? [hostId] : [], visible);
  const sample = useStore(metricsStore, (s) => (hostId ? (s.hosts[hostId]?.latest ?? null) : null));
  const health = useStore(healthStore, (s) => (hostId ? s.hosts[hostId] : undefined));
  const dashboards = useStore(dashboardsStore, (s) => s.list);
  const tree = useStore(coreDataStore, (s) => s.tree);
  if (!on || !hostId || !host) return null;
  const t = thresholdsForHost(dashboards, tree, hostId);
  const items = sample ? footerItems(ids, sample, health, t) : [];
  const title = sample?.probeError ? `${sample.probeError}\nClick for details` : 'Show host metrics';
  return (
    <button type="button" className="status-button metrics-footer" title={title} aria-label={footerLabel(host.name, sample, items)} onClick={() => openMetricsWindow(hostId)}>
      {!sample ? (
        'Metrics…'
      ) : (
        items.map((i) => (
          <span key={i.id} className="footer-metric" style={i.level === 'ok' ? undefined : { color: LEVEL_COLOURS[i.level] }}>
            {i.id === 'status' && <LevelDot level={overallLevel(sample, health, t).level} status={sample.status} />}
            {i.text}
          </span>
        ))
      )}
    </button>
  );
}
