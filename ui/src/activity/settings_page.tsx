// The Activity settings page: what the history holds, how long it keeps
// entries, and the ways to the log and to clearing it.

import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { dayChoices } from '../base/ui/days_select';
import { ViewLinkButton } from '../base/ui/view_link_button';
import { confirmClearActivity, openActivityTab } from './activity_store';

const CHOICES: ReadonlyArray<[number, string]> = [
  [30, '30 days'],
  [90, '90 days'],
  [180, '180 days'],
  [365, '1 year'],
  [0, 'Forever'],
];

export const retentionChoices = (stored: unknown) => dayChoices(CHOICES, stored);

export function ActivityPage() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  const stored = settings?.activityRetentionDays;
  const value = typeof stored === 'number' ? stored : 0;
  return (
    <div className="settings-page">
      <p className="muted">
        Qorvane keeps a record of what it did on this computer: connections (host, account and how long), multi-host sends (where,
        never what), host and account changes, and imports. It is stored in the encrypted vault and never includes terminal content or
        secrets.
      </p>
      <label className="field">
        <span className="field-label">Keep entries for</span>
        <select
          value={value}
          disabled={!settings}
          onChange={(e) => void saveSettings({ activityRetentionDays: Number(e.target.value) }).catch(() => undefined)}
        >
          {retentionChoices(stored).map(([days, label]) => (
            <option key={days} value={days}>
              {label}
            </option>
          ))}
        </select>
        <span className="field-hint">Older entries are removed when the vault unlocks and once a day.</span>
      </label>
      <div className="toolbar">
        <ViewLinkButton open={() => openActivityTab()}>Open activity log</ViewLinkButton>
        <button type="button" className="button danger" onClick={() => void confirmClearActivity()}>
          Clear log…
        </button>
      </div>
    </div>
  );
}
