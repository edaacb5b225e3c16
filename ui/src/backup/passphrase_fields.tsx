// The two boxes of a new passphrase with its strength meter, the live
// mismatch note and the confirmation that a weak passphrase is meant.

import { useId } from 'react';

import { passphraseStrength, weakButLongEnough } from './backup_rules';

export interface PassphraseValue {
  passphrase: string;
  repeat: string;
  weakAccepted: boolean;
}

export const EMPTY_PASSPHRASE: PassphraseValue = { passphrase: '', repeat: '', weakAccepted: false };

export function PassphraseFields({
  value,
  onChange,
  disabled,
}: {
  value: PassphraseValue;
  onChange(value: PassphraseValue): void;
  disabled?: boolean;
}) {
  const meterId = useId();
  const strength = passphraseStrength(value.passphrase);
  const mismatch = value.repeat.length > 0 && value.repeat !== value.passphrase;
  return (
    <div className="fields backup-passphrase">
      <label className="field">
        <span className="field-label">Passphrase</span>
        <input
          type="password"
          autoComplete="new-password"
          value={value.passphrase}
          disabled={disabled}
          aria-describedby={meterId}
          // Typing anew asks again whether a weak passphrase is meant.
          onChange={(e) => onChange({ ...value, passphrase: e.target.value, weakAccepted: false })}
        />
      </label>
      <div className="strength" id={meterId}>
        <div className={`strength-bar ${strength.level.toLowerCase()}`} aria-hidden="true">
          <span style={{ width: `${strength.percent}%` }} />
        </div>
        <span className="strength-text">{strength.text}</span>
        {value.passphrase.length > 0 && strength.hint && <span className="field-hint">{strength.hint}</span>}
      </div>
      <label className="field">
        <span className="field-label">Repeat passphrase</span>
        <input
          type="password"
          autoComplete="new-password"
          value={value.repeat}
          disabled={disabled}
          aria-invalid={mismatch || undefined}
          onChange={(e) => onChange({ ...value, repeat: e.target.value })}
        />
        {mismatch && <span className="field-hint error">The passphrases do not match.</span>}
      </label>
      {weakButLongEnough(value.passphrase) && (
        <label className="check">
          <input
            type="checkbox"
            checked={value.weakAccepted}
            disabled={disabled}
            onChange={(e) => onChange({ ...value, weakAccepted: e.target.checked })}
          />
          <span className="check-text">
            Use this weak passphrase anyway
            <span className="field-hint">
              Anyone who gets the file can try to guess it. There is no way to recover a forgotten passphrase.
            </span>
          </span>
        </label>
      )}
    </div>
  );
}
