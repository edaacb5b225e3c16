// Host metrics, health and metric alerts: samples and health entries reach
// the metrics store, alerts raise toasts.

import { type ToastTargets, toastTargets } from '../base/notices';
import { type EventRoute, fields, pageValue, route, type RouterPageState, str } from '../events/router';
import { mergeSample, putHealth } from './metrics_store';
import type { HistoryPoint, HostHealth, MetricsSample } from './types';

export interface MetricEventTargets extends ToastTargets {
  metricsUpdated?(sample: unknown, point: unknown): void;
  healthUpdated?(health: unknown): void;
}

// The last alert level seen per host and metric, for the life of the page.
export function alertLevels(page: RouterPageState): Map<string, string> {
  return pageValue(page, 'alertLevels', () => new Map<string, string>());
}

const defaults: MetricEventTargets = {
  ...toastTargets,
  metricsUpdated: (sample, point) => mergeSample(sample as MetricsSample, point as HistoryPoint),
  healthUpdated: (health) => putHealth(health as HostHealth),
};

export function metricRoutes(targets: MetricEventTargets = defaults): Record<string, EventRoute> {
  return {
    metricsUpdated: route('unlocked', (d) => targets.metricsUpdated?.(fields(d).sample, fields(d).point)),
    metricsAlert: route('unlocked', (data, { isMainWindow, hasFocus, page }) => {
      const alert = fields(data);
      const levels = alertLevels(page);
      const key = `${str(alert.hostId)}\n${str(alert.metric)}`;
      const previous = levels.get(key);
      const level = str(alert.level);
      levels.set(key, level);
      if (!isMainWindow && !hasFocus()) return;
      const message = str(alert.message);
      if (level === 'critical') targets.toast?.('error', message, undefined);
      else if (level === 'warning') targets.toast?.('warning', message, undefined);
      else if (alert.metric === 'status') targets.toast?.('success', message, undefined);
      else if (previous === 'critical') targets.toast?.('success', `${message}, back to normal`, undefined);
    }),
    healthUpdated: route('unlocked', (d) => targets.healthUpdated?.(fields(d).health)),
  };
}
