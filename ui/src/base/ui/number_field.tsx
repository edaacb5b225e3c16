// The bounded number fields of the settings pages: they commit on leaving
// the field or on Enter, refuse what lies outside the bounds and put the
// stored value back.

import { type KeyboardEvent, useEffect, useState } from 'react';

import { toast } from './toasts';

export type NumberOutcome = { save: number } | { refuse: string } | { keep: true };

// What committing `text` does to a setting stored as `stored`.
export function numberOutcome(text: string, stored: number, label: string, min: number, max: number): NumberOutcome {
  const value = text.trim() === '' ? Number.NaN : Number(text);
  if (!Number.isFinite(value) || value < min || value > max) return { refuse: `${label} must be between ${min} and ${max}.` };
  const whole = Math.round(value);
  return whole === stored ? { keep: true } : { save: whole };
}

export function NumberField({
  label,
  hint,
  value,
  min,
  max,
  onSave,
}: {
  label: string;
  hint?: string;
  value: number;
  min: number;
  max: number;
  onSave(value: number): void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);

  function commit() {
    const outcome = numberOutcome(text, value, label, min, max);
    if ('refuse' in outcome) {
      toast.error(outcome.refuse);
      setText(String(value));
    } else if ('save' in outcome) {
      setText(String(outcome.save));
      onSave(outcome.save);
    } else setText(String(value));
  }

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      commit();
    }
  }

  return (
    <label className="field number-field">
      <span className="field-label">{label}</span>
      <input type="text" inputMode="numeric" value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={onKeyDown} />
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}
