// The Monitoring settings page: how often hosts are sampled, desktop
// notifications, and which metrics the status bar shows in which order.

import { type ReactNode, useEffect, useRef } from 'react';

import type { AppSettings } from '../base/api/types';
import { coreDataStore, saveSettings } from '../base/core_data';
import { isBoolean, isNumber } from '../base/local';
import { useStore } from '../base/store';
import { NumberField } from '../base/ui/number_field';
import { footerPickerRows, moveFooterMetric, toggleFooterMetric } from './footer_items';

function Check({ label, hint, checked, disabled, onChange }: { label: string; hint: ReactNode; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="check-text">
        {label}
        {hint && <span className="field-hint">{hint}</span>}
      </span>
    </label>
  );
}

const save = (change: Record<string, unknown>) => void saveSettings(change).catch(() => undefined);

// What the engine assumes for a key the record lacks.
export function monitoringValues(settings: AppSettings) {
  return {
    foreground: isNumber(settings.metricsIntervalForegroundSecs) ?? 10,
    background: isNumber(settings.metricsIntervalBackgroundSecs) ?? 60,
    notifications: isBoolean(settings.metricsNotifications) ?? true,
    footer: isBoolean(settings.footerMetricsVisible) ?? true,
    footerMetrics: Array.isArray(settings.footerMetrics) ? settings.footerMetrics.filter((x): x is string => typeof x === 'string') : [],
  };
}

// The status bar's metrics: ticked ones first in their order, each movable
// by one place. A moved row keeps the focus on the button that moved it.
function MetricPicker({ chosen, disabled }: { chosen: string[]; disabled: boolean }) {
  const listRef = useRef<HTMLUListElement>(null);
  // The button to focus once the saved order comes back and the rows move;
  // at an end, where it turns off, its row's other button.
  const refocus = useRef<{ label: string; other: string } | null>(null);
  const order = chosen.join(',');
  useEffect(() => {
    const wanted = refocus.current;
    if (!wanted) return;
    refocus.current = null;
    const buttons = [...(listRef.current?.querySelectorAll('button') ?? [])];
    const find = (label: string) => buttons.find((b) => b.getAttribute('aria-label') === label && !b.disabled);
    (find(wanted.label) ?? find(wanted.other))?.focus();
  }, [order]);
  const rows = footerPickerRows(chosen);
  const move = (id: string, by: -1 | 1, label: string, other: string) => {
    refocus.current = { label, other };
    save({ footerMetrics: moveFooterMetric(chosen, id, by) });
  };
  return (
    <ul ref={listRef} className="metric-picker" aria-label="Status bar metrics">
      {rows.map((m) => {
        const at = chosen.indexOf(m.id);
        const earlier = `Move ${m.label} earlier`;
        const later = `Move ${m.label} later`;
        return (
          <li key={m.id}>
            <Check label={m.label} hint={m.hint} checked={m.chosen} disabled={disabled} onChange={(on) => save({ footerMetrics: toggleFooterMetric(chosen, m.id, on) })} />
            <span className="status-spacer" />
            <button type="button" className="icon-button" aria-label={earlier} title={earlier} disabled={disabled || !m.chosen || at === 0} onClick={() => move(m.id, -1, earlier, later)}>
              ↑
            </button>
            <button type="button" className="icon-button" aria-label={later} title={later} disabled={disabled || !m.chosen || at === chosen.length - 1} onClick={() => move(m.id, 1, later, earlier)}>
              ↓
            </button>
          </li>
        );
      })}
    </ul>
  );
}

export function MonitoringPage() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  if (!settings) return null;
  const values = monitoringValues(settings);
  return (
    <>
      <h3>Monitoring</h3>
      <p className="muted">
        Qorvane checks hosts on your dashboards, hosts marked for background monitoring, and the host of the active terminal tab. It reuses the
        terminal&apos;s connection when one is open and never prompts for a password on its own.
      </p>
      <section className="section">
        <h4 className="section-title">Sampling</h4>
        <NumberField
          label="Interval while shown (seconds)"
          hint="While a dashboard, the status bar or a host's metrics window shows the host."
          value={values.foreground}
          min={2}
          max={600}
          onSave={(value) => save({ metricsIntervalForegroundSecs: value })}
        />
        <NumberField
          label="Interval in the background (seconds)"
          hint="Hosts marked for monitoring, and dashboards that are not on screen."
          value={values.background}
          min={5}
          max={3600}
          onSave={(value) => save({ metricsIntervalBackgroundSecs: value })}
        />
      </section>
      <section className="section">
        <h4 className="section-title">Notifications</h4>
        <Check
          label="Desktop notifications"
          hint="When a dashboard host goes down or comes back, or a metric crosses its critical threshold. Each tile's thresholds can turn them off for that tile. Monitoring pauses while Qorvane is locked, so no notifications come then."
          checked={values.notifications}
          onChange={(on) => save({ metricsNotifications: on })}
        />
      </section>
      <section className="section">
        <h4 className="section-title">Status bar</h4>
        <Check
          label="Show metrics in the status bar"
          hint="Live metrics of the active terminal tab's host. Click them for the full details."
          checked={values.footer}
          onChange={(on) => save({ footerMetricsVisible: on })}
        />
        <MetricPicker chosen={values.footerMetrics} disabled={!values.footer} />
      </section>
    </>
  );
}
