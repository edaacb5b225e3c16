// A list of day counts saved to one numeric setting.

import { coreDataStore, saveSettings } from '../core_data';
import { useStore } from '../store';

// The fixed choices, plus the stored value when it is another number, so a
// value set elsewhere is shown as it is and not replaced by a choice.
export function dayChoices(fixed: ReadonlyArray<[number, string]>, stored: unknown): Array<[number, string]> {
  const list = [...fixed];
  if (typeof stored === 'number' && !list.some(([days]) => days === stored)) list.push([stored, `${stored} days`]);
  return list;
}

export function DaysSelect({ label, setting, choices, hint }: { label: string; setting: string; choices: ReadonlyArray<[number, string]>; hint: string }) {
  const settings = useStore(coreDataStore, (s) => s.settings);
  const stored = settings?.[setting];
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <select
        value={typeof stored === 'number' ? stored : ''}
        disabled={!settings}
        onChange={(e) => void saveSettings({ [setting]: Number(e.target.value) }).catch(() => undefined)}
      >
        {dayChoices(choices, stored).map(([days, text]) => (
          <option key={days} value={days}>
            {text}
          </option>
        ))}
      </select>
      <span className="field-hint">{hint}</span>
    </label>
  );
}
