// A check box with its label and a hint under it, as the settings pages
// show their switches.

import type { ReactNode } from 'react';

export function Check({ label, hint, checked, disabled, onChange }: { label: string; hint?: ReactNode; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <label className={disabled ? 'check disabled' : 'check'}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="check-text">
        {label}
        {hint && <span className="field-hint">{hint}</span>}
      </span>
    </label>
  );
}
