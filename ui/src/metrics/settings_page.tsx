// The Monitoring settings page: how often hosts are sampled, desktop
// notifications, and whether the status bar shows metrics.

import type { ReactNode } from 'react';

import type { AppSettings } from '../base/api/types';
import { coreDataStore, saveSettings } from '../base/core_data';
import { isBoolean, isNumber } from '../base/local';
import { useStore } from '../base/store';
import { NumberField } from '../base/ui/number_field';

function Check({ label, hint, checked, onChange }: { label: string; hint: ReactNode; checked: boolean; onChange(on: boolean): void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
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
  };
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
      </section>
    </>
  );
}
