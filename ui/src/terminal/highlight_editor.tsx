// The "Highlighting" settings page: highlight sets with their rules, edited
// as a working copy, with a live preview on sample text.

import './terminal.css';

import { useEffect, useState } from 'react';

import { sessionsApi } from './api';
import { errorMessage, isApiError } from '../base/api/errors';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { useHighlightSets, useProfiles } from './appearance_data';
import { compileHighlightRule, patternError, resolveHighlightColour, type CompiledRule } from './highlight_match';
import { HighlightPreview, ruleStyle } from './highlight_preview';
import { profileFor } from './profile';
import { PALETTE_NAMES, SAMPLE_LINES, copySet, newRule, newSet, patternMessage, ruleCount, upperFirst } from './profile_form';
import type { HighlightRule, HighlightSet, HighlightStyle } from './types';

interface Working {
  set: HighlightSet;
  changed: boolean;
}

function colourChoice(value: string | null): string {
  if (value === null) return 'none';
  const m = /^ansi:(\d{1,2})$/.exec(value);
  return m && Number(m[1]) <= 15 ? `ansi:${Number(m[1])}` : 'custom';
}

function ColourChooser({
  label,
  value,
  palette,
  disabled,
  onChange,
}: {
  label: string;
  value: string | null;
  palette: readonly string[];
  disabled: boolean;
  onChange(v: string | null): void;
}) {
  const choice = colourChoice(value);
  const custom = resolveHighlightColour(value, palette) ?? '#ffffff';
  return (
    <label className="field compact">
      <span className="field-label">{label}</span>
      <span className="colour-field">
        <select
          value={choice}
          disabled={disabled}
          onChange={(e) => {
            const v = e.target.value;
            onChange(v === 'none' ? null : v === 'custom' ? custom : v);
          }}
        >
          <option value="none">None</option>
          {PALETTE_NAMES.map((name, i) => (
            <option key={name} value={`ansi:${i}`}>{`Palette: ${name}`}</option>
          ))}
          <option value="custom">Custom colour…</option>
        </select>
        {choice === 'custom' && (
          <input type="color" aria-label={`${label}: custom colour`} disabled={disabled} value={custom} onChange={(e) => onChange(e.target.value)} />
        )}
      </span>
    </label>
  );
}

function RuleRow({
  rule,
  index,
  count,
  palette,
  readOnly,
  onChange,
  onMove,
  onRemove,
}: {
  rule: HighlightRule;
  index: number;
  count: number;
  palette: readonly string[];
  readOnly: boolean;
  onChange(r: HighlightRule): void;
  onMove(step: -1 | 1): void;
  onRemove(): void;
}) {
  const error = rule.pattern ? patternError(rule.pattern, rule.ignoreCase) : undefined;
  const style = (change: Partial<HighlightStyle>) => onChange({ ...rule, style: { ...rule.style, ...change } });
  const compiled = compileHighlightRule({ ...rule, enabled: true, pattern: rule.pattern || 'x' }, palette) as CompiledRule | undefined;
  return (
    <li className="rule-row">
      <div className="rule-main">
        <input
          type="checkbox"
          aria-label="Rule on"
          title="Turns this rule on or off without removing it."
          checked={rule.enabled}
          disabled={readOnly}
          onChange={(e) => onChange({ ...rule, enabled: e.target.checked })}
        />
        <input
          type="text"
          className="mono"
          aria-label={`Pattern of rule ${index + 1}`}
          placeholder="Regular expression, e.g. \bdone\b"
          aria-invalid={!!error || !rule.pattern}
          value={rule.pattern}
          readOnly={readOnly}
          onChange={(e) => onChange({ ...rule, pattern: e.target.value })}
        />
        <label className="check inline">
          <input type="checkbox" checked={rule.ignoreCase} disabled={readOnly} onChange={(e) => onChange({ ...rule, ignoreCase: e.target.checked })} />
          <span>Ignore case</span>
        </label>
        <button type="button" className="icon-button" aria-label="Move up" title="Moves this rule up. Where matches overlap equally, the earlier rule wins." disabled={readOnly || index === 0} onClick={() => onMove(-1)}>
          ↑
        </button>
        <button type="button" className="icon-button" aria-label="Move down" title="Moves this rule down. Where matches overlap equally, the earlier rule wins." disabled={readOnly || index === count - 1} onClick={() => onMove(1)}>
          ↓
        </button>
        <button type="button" className="icon-button" aria-label="Remove rule" title="Removes this rule from the set. Nothing is saved until you click Save set." disabled={readOnly} onClick={onRemove}>
          ×
        </button>
      </div>
      {(error || !rule.pattern) && <span className="field-error">{error ? patternMessage(error) : 'Enter a pattern.'}</span>}
      <div className="rule-style">
        <ColourChooser label="Text colour" value={rule.style.foreground} palette={palette} disabled={readOnly} onChange={(v) => style({ foreground: v })} />
        <ColourChooser label="Background" value={rule.style.background} palette={palette} disabled={readOnly} onChange={(v) => style({ background: v })} />
        {(['bold', 'italic', 'underline'] as const).map((flag) => (
          <label key={flag} className="check inline">
            <input type="checkbox" checked={rule.style[flag]} disabled={readOnly} onChange={(e) => style({ [flag]: e.target.checked })} />
            <span>{upperFirst(flag)}</span>
          </label>
        ))}
        <span className="rule-sample" aria-label="Sample" style={compiled ? ruleStyle(compiled) : undefined}>
          Sample
        </span>
      </div>
    </li>
  );
}

export function HighlightSetEditor() {
  const sets = useHighlightSets();
  const profiles = useProfiles();
  const [working, setWorking] = useState<Working | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [sample, setSample] = useState(SAMPLE_LINES.join('\n'));
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // The first set shows unless another was chosen or a new one is being made.
  useEffect(() => {
    if (working && (working.changed || working.set.id === '')) return;
    const shown = sets.find((s) => s.id === chosen) ?? sets[0];
    setWorking(shown ? { set: shown, changed: false } : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sets, chosen]);

  const palette = profileFor(null, profiles).palette;
  const set = working?.set;
  const readOnly = !!set?.builtin;
  const isNew = set?.id === '';
  const usedBy = set && set.id ? profiles.filter((p) => p.highlightSets.includes(set.id)).map((p) => p.name) : [];

  async function leaveChanges(): Promise<boolean> {
    if (!working?.changed) return true;
    return confirmDialog({ title: 'Discard changes?', message: `Discard the unsaved changes to "${working.set.name}"?`, confirm: 'Discard', danger: true });
  }

  async function open(next: HighlightSet, id: string | null) {
    if (!(await leaveChanges())) return;
    setFormError(null);
    setChosen(id);
    setWorking({ set: next, changed: next.id === '' });
  }

  const edit = (change: (s: HighlightSet) => HighlightSet) => setWorking((w) => (w ? { set: change(w.set), changed: true } : w));
  const editRule = (i: number, rule: HighlightRule) => edit((s) => ({ ...s, rules: s.rules.map((r, j) => (j === i ? rule : r)) }));
  const moveRule = (i: number, step: -1 | 1) =>
    edit((s) => {
      const rules = [...s.rules];
      const [r] = rules.splice(i, 1);
      rules.splice(i + step, 0, r!);
      return { ...s, rules };
    });

  async function save() {
    if (!set) return;
    if (set.rules.some((r) => !r.pattern.trim() || patternError(r.pattern, r.ignoreCase))) {
      setFormError('Fix the patterns marked in red first.');
      return;
    }
    setBusy(true);
    setFormError(null);
    try {
      const saved = await sessionsApi.saveHighlightSet(set);
      setWorking({ set: saved, changed: false });
      setChosen(saved.id);
      toast.success(`Saved ${saved.name}.`);
    } catch (error) {
      if (isApiError(error) && error.code === 'invalidInput') setFormError(upperFirst(error.message));
      else toast.error(`Could not save the set: ${errorMessage(error)}`);
    } finally {
      setBusy(false);
    }
  }

  function revert() {
    const stored = sets.find((s) => s.id === set?.id);
    if (stored) setWorking({ set: stored, changed: false });
    setFormError(null);
  }

  async function remove() {
    if (!set) return;
    if (isNew) {
      setWorking(null);
      setChosen(null);
      setFormError(null);
      return;
    }
    const users = usedBy.length ? ` Profiles using it (${usedBy.join(', ')}) simply stop applying it.` : '';
    const ok = await confirmDialog({
      title: 'Delete highlight set?',
      message: `Delete "${set.name}"? This cannot be undone.${users}`,
      confirm: 'Delete set',
      danger: true,
    });
    if (!ok) return;
    try {
      await sessionsApi.deleteHighlightSet(set.id);
    } catch (error) {
      toast.error(`Could not delete the set: ${errorMessage(error)}`);
      return;
    }
    setWorking(null);
    setChosen(null);
  }

  const previewRules = (set?.rules ?? []).map((r) => compileHighlightRule(r, palette)).filter((r): r is CompiledRule => !!r);
  const defaultProfile = profileFor(null, profiles);
  return (
    <div className="appearance-editor">
      <nav className="appearance-list" aria-label="Highlight sets">
        <ul>
          {sets.map((s) => (
            <li key={s.id}>
              <button type="button" title={s.name} aria-current={s.id === set?.id ? 'true' : undefined} onClick={() => void open(s, s.id)}>
                <span className="appearance-name">{s.name}</span>
                <span className="chip">{s.builtin ? 'built-in' : ruleCount(s.rules.length)}</span>
              </button>
            </li>
          ))}
          {isNew && set && (
            <li>
              <button type="button" aria-current="true">
                <span className="appearance-name">{set.name}</span>
                <span className="chip">unsaved</span>
              </button>
            </li>
          )}
        </ul>
        <div className="appearance-list-actions">
          <button type="button" className="button small" onClick={() => void open(newSet(), null)}>
            New set
          </button>
          <button type="button" className="button small" disabled={!set} onClick={() => set && void open(copySet(set), null)}>
            Copy
          </button>
        </div>
      </nav>
      <div className="appearance-form">
        <p className="fine">
          A rule pairs a pattern (a regular expression) with a style. Each profile chooses the sets it applies (Settings › Terminal › Profiles). Built-in
          sets are templates: copy one to change it.
        </p>
        {!set ? (
          <p className="muted">{sets.length ? 'Choose a set, or start a new one.' : 'Loading…'}</p>
        ) : (
          <>
            {readOnly && (
              <div className="alert info read-only-note">
                Built-in set (read-only).
                <button type="button" className="button small" onClick={() => void open(copySet(set), null)}>
                  Copy to edit
                </button>
              </div>
            )}
            {formError && (
              <div className="alert" role="alert">
                {formError}
              </div>
            )}
            <label className="field">
              <span className="field-label">Name</span>
              <input type="text" value={set.name} readOnly={readOnly} onChange={(e) => edit((s) => ({ ...s, name: e.target.value }))} />
            </label>
            <ol className="rule-list">
              {set.rules.map((r, i) => (
                <RuleRow
                  key={r.id}
                  rule={r}
                  index={i}
                  count={set.rules.length}
                  palette={palette}
                  readOnly={readOnly}
                  onChange={(rule) => editRule(i, rule)}
                  onMove={(step) => moveRule(i, step)}
                  onRemove={() => edit((s) => ({ ...s, rules: s.rules.filter((_, j) => j !== i) }))}
                />
              ))}
            </ol>
            {!readOnly && (
              <div>
                <button type="button" className="button small" onClick={() => edit((s) => ({ ...s, rules: [...s.rules, newRule()] }))}>
                  Add rule
                </button>
              </div>
            )}
            <p className="fine">
              Where matches overlap, the one that starts first wins, then the longer one, then the earlier rule. Bold and italic draw with the terminal font's
              bold and italic faces.
            </p>
            <section className="section">
              <h4 className="section-title">Test</h4>
              <label className="field">
                <span className="field-label">Sample text</span>
                <textarea rows={6} value={sample} onChange={(e) => setSample(e.target.value)} />
              </label>
              <HighlightPreview
                lines={sample.split('\n')}
                rules={previewRules}
                label="Highlighting preview"
                style={{ color: defaultProfile.foreground, background: defaultProfile.background }}
              />
              {usedBy.length > 0 && <p className="fine">Used by: {usedBy.join(', ')}</p>}
            </section>
            {!readOnly && (
              <div className="toolbar end">
                {(isNew || sets.some((s) => s.id === set.id)) && (
                  <button type="button" className="button danger-text" onClick={() => void remove()}>
                    {isNew ? 'Discard' : 'Delete set'}
                  </button>
                )}
                <span className="toolbar-spacer" />
                {!isNew && working?.changed && (
                  <button type="button" className="button" onClick={revert}>
                    Revert
                  </button>
                )}
                <button
                  type="button"
                  className="button primary"
                  disabled={!working?.changed || busy}
                  title={working?.changed ? 'Saves this set for every profile that uses it.' : 'No changes to save.'}
                  onClick={() => void save()}
                >
                  Save set
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
