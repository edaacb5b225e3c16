// The Transfers settings page: how many files copy at once, what happens
// when a target exists, and what copied files keep of their source.

import { coreDataStore, saveSettings } from '../base/core_data';
import { isBoolean, isNumber } from '../base/local';
import { useStore } from '../base/store';
import { Check } from '../base/ui/check';
import { NumberField } from '../base/ui/number_field';
import type { ConflictPolicy } from './transfer_types';

export const CONFLICT_CHOICES: Array<[ConflictPolicy, string]> = [
  ['ask', 'Ask'],
  ['skip', 'Skip'],
  ['overwrite', 'Overwrite'],
  ['overwriteIfNewer', 'Overwrite if newer'],
  ['rename', 'Rename (keep both)'],
];

const save = (change: Record<string, unknown>) => void saveSettings(change).catch(() => undefined);

export function TransfersSettingsPage() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  if (!settings) return null;
  // What the engine assumes for keys an older record lacks.
  const conflict = typeof settings.transferConflict === 'string' ? settings.transferConflict : 'ask';
  return (
    <>
      <h3>Files</h3>
      <section className="section">
        <h4 className="section-title">Transfer queue</h4>
        <NumberField label="Parallel transfers" hint="How many files copy at the same time." min={1} max={8}
          value={isNumber(settings.transferParallel) ?? 3} onSave={(v) => save({ transferParallel: v })} />
        <label className="field">
          <span className="field-label">When a file already exists</span>
          <select value={conflict} onChange={(e) => save({ transferConflict: e.target.value })}>
            {CONFLICT_CHOICES.map(([value, label]) => (
              <option key={value} value={value}>{label}</option>
            ))}
          </select>
          <span className="field-hint">Ask shows a dialog for each conflict, with an option to apply the answer to the rest of the transfer.</span>
        </label>
      </section>
      <section className="section">
        <h4 className="section-title">Preserve</h4>
        <Check label="Preserve modification times" hint="Copied files keep the source's modified date."
          checked={isBoolean(settings.transferPreserveTimes) ?? true} onChange={(v) => save({ transferPreserveTimes: v })} />
        <Check label="Preserve permissions" hint="Copied files keep the source's Unix mode bits. Off: the destination's defaults apply."
          checked={isBoolean(settings.transferPreservePermissions) ?? false} onChange={(v) => save({ transferPreservePermissions: v })} />
      </section>
    </>
  );
}
