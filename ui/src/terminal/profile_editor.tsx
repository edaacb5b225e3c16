// The "Profiles" settings page: the stored profiles, one of them edited as
// a copy, its highlight sets, and a preview in its own colours and font.

import './terminal.css';

import { type ReactNode, useEffect, useRef, useState } from 'react';

import { sessionsApi } from './api';
import { errorMessage, isApiError } from '../base/api/errors';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { refreshProfiles } from '../base/core_data';
import { openSettings } from '../base/ui_store';
import { useHighlightSets, useProfiles } from './appearance_data';
import { compileHighlightRules } from './highlight_match';
import { HighlightPreview } from './highlight_preview';
import { defaultTerminalProfile } from './profile';
import {
  PALETTE_NAMES,
  SAMPLE_LINES,
  chooseSet,
  duplicateProfile,
  isHexColour,
  newProfile,
  parseFontSize,
  parseLineHeight,
  parseScrollback,
  ruleCount,
  upperFirst,
} from './profile_form';
import type { CursorStyle, TerminalProfile } from './types';

type ColourKey = 'foreground' | 'background' | 'cursorColor' | 'selectionColor';

const COLOURS: Array<[ColourKey, string]> = [
  ['foreground', 'Foreground'],
  ['background', 'Background'],
  ['cursorColor', 'Cursor'],
  ['selectionColor', 'Selection'],
];

interface Draft {
  profile: TerminalProfile;
  isNew: boolean;
  // What the number fields show while typed.
  texts: { fontSize: string; lineHeight: string; scrollback: string };
}

function draftOf(profile: TerminalProfile, isNew = false): Draft {
  return {
    profile: { ...profile, palette: [...profile.palette], highlightSets: [...profile.highlightSets] },
    isNew,
    texts: { fontSize: String(profile.fontSize), lineHeight: String(profile.lineHeight), scrollback: String(profile.scrollback) },
  };
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

function ColourField({ label, value, onChange }: { label: string; value: string; onChange(v: string): void }) {
  const valid = isHexColour(value);
  return (
    <Field label={label}>
      <span className="colour-field">
        <input type="color" aria-label={`${label} colour picker`} value={valid ? value.toLowerCase() : '#000000'} onChange={(e) => onChange(e.target.value)} />
        <input type="text" className="mono" aria-label={label} aria-invalid={!valid} value={value} onChange={(e) => onChange(e.target.value)} />
      </span>
    </Field>
  );
}

function ProfilePreview({ p }: { p: TerminalProfile }) {
  const c = (n: number) => p.palette[n] ?? undefined;
  return (
    <pre
      className="profile-preview"
      aria-label="Profile preview"
      style={{ fontFamily: p.fontFamily, fontSize: p.fontSize > 0 ? p.fontSize : undefined, lineHeight: p.lineHeight, color: p.foreground, background: p.background }}
    >
      <div>
        <span style={{ color: c(10) }}>ops@web1</span>:<span style={{ color: c(12) }}>~</span>$ ls
      </div>
      <div>
        <span style={{ color: c(12) }}>deploy</span>  <span style={{ color: c(10) }}>run.sh</span>  <span style={{ background: p.selectionColor }}>notes.txt</span>{'  '}
        <span style={{ color: c(9) }}>error.log</span>
      </div>
      <div>
        <span style={{ color: c(10) }}>ops@web1</span>:<span style={{ color: c(12) }}>~</span>$ <span className="preview-cursor" style={{ background: p.cursorColor }}> </span>
      </div>
    </pre>
  );
}

function HighlightChooser({ draft, onChange }: { draft: TerminalProfile; onChange(ids: string[]): void }) {
  const sets = useHighlightSets();
  const rules = compileHighlightRules(draft, sets);
  return (
    <section className="section">
      <h4 className="section-title">Highlighting</h4>
      <p className="fine">
        Colours matching output on screen. Display only: the data sent and received never changes, and it pauses in full-screen programs such as vim and
        htop.
      </p>
      {sets.length === 0 ? (
        <p className="muted">Loading sets…</p>
      ) : (
        <div className="set-checks">
          {sets.map((s) => (
            <label key={s.id} className="check">
              <input type="checkbox" checked={draft.highlightSets.includes(s.id)} onChange={(e) => onChange(chooseSet(draft.highlightSets, s.id, e.target.checked, sets))} />
              <span>
                {s.name} <span className="chip">{s.builtin ? 'Built-in' : ruleCount(s.rules.length)}</span>
              </span>
            </label>
          ))}
        </div>
      )}
      <div>
        <button type="button" className="button small" onClick={() => openSettings('highlighting')}>
          Edit highlight sets…
        </button>
      </div>
      <HighlightPreview
        lines={SAMPLE_LINES}
        rules={rules}
        label="Highlighting preview"
        style={{ fontFamily: draft.fontFamily, fontSize: Math.min(14, draft.fontSize > 0 ? draft.fontSize : 14), color: draft.foreground, background: draft.background }}
      />
    </section>
  );
}

export function ProfileEditor() {
  const profiles = useProfiles();
  const [selected, setSelected] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // A save in flight ignores further clicks. The buttons stay enabled: a
  // focused button that gets disabled drops the focus to the page, and the
  // keyboard (Escape to close the settings) stops reaching the dialog.
  const saving = useRef(false);

  // Without change tracking: any reload replaces the shown stored profile;
  // only a new, unsaved profile stays as typed.
  useEffect(() => {
    if (draft?.isNew) return;
    const shown = profiles.find((p) => p.id === selected) ?? profiles[0];
    setDraft(shown ? draftOf(shown) : null);
    if (shown && shown.id !== selected) setSelected(shown.id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profiles, selected]);

  const update = (change: Partial<TerminalProfile>) => setDraft((d) => (d ? { ...d, profile: { ...d.profile, ...change } } : d));

  function show(id: string) {
    setFormError(null);
    setSelected(id);
    const p = profiles.find((x) => x.id === id);
    if (p) setDraft(draftOf(p));
  }

  function startNew(p: TerminalProfile) {
    setFormError(null);
    setSelected(p.id);
    setDraft(draftOf(p, true));
  }

  function showFirst() {
    setFormError(null);
    setDraft(null);
    setSelected(null);
  }

  async function save(asDefault: boolean) {
    if (!draft || saving.current) return;
    const profile = asDefault ? { ...draft.profile, isDefault: true } : draft.profile;
    saving.current = true;
    setBusy(true);
    setFormError(null);
    try {
      const saved = await sessionsApi.saveProfile(profile);
      // Reloaded before it is selected: a profile that is not in the list
      // yet would make the list fall back to the first profile.
      await refreshProfiles();
      setDraft(draftOf(saved));
      setSelected(saved.id);
      toast.success(`Saved profile ${saved.name}.`);
    } catch (error) {
      if (isApiError(error) && error.code === 'invalidInput') setFormError(upperFirst(error.message));
      else toast.error(`Could not save the profile: ${errorMessage(error)}`);
    } finally {
      saving.current = false;
      setBusy(false);
    }
  }

  async function remove() {
    if (!draft) return;
    const name = draft.profile.name;
    const ok = await confirmDialog({
      title: 'Delete profile?',
      message: `Delete "${name}"? Hosts and groups using it fall back to the default profile.`,
      confirm: 'Delete profile',
      danger: true,
    });
    if (!ok) return;
    try {
      await sessionsApi.deleteProfile(draft.profile.id);
    } catch (error) {
      toast.error(`Could not delete the profile: ${errorMessage(error)}`);
      return;
    }
    showFirst();
  }

  const p = draft?.profile;
  const stored = p ? profiles.find((x) => x.id === p.id) : undefined;
  return (
    <div className="appearance-editor">
      <nav className="appearance-list" aria-label="Profiles">
        <ul>
          {profiles.map((x) => (
            <li key={x.id}>
              <button type="button" title={x.name} aria-current={!draft?.isNew && x.id === p?.id ? 'true' : undefined} onClick={() => show(x.id)}>
                <span className="appearance-name">{x.name}</span>
                {x.isDefault && <span className="chip accent">default</span>}
              </button>
            </li>
          ))}
          {draft?.isNew && (
            <li>
              <button type="button" aria-current="true">
                <span className="appearance-name">{draft.profile.name}</span>
                <span className="chip">unsaved</span>
              </button>
            </li>
          )}
        </ul>
        <div className="appearance-list-actions">
          <button
            type="button"
            className="button small"
            title="Starts a new profile with the default profile's settings. Nothing is saved until you click Save profile."
            onClick={() => startNew(newProfile(profiles, defaultTerminalProfile))}
          >
            New profile
          </button>
          <button
            type="button"
            className="button small"
            disabled={!p}
            title="Starts a new profile as a copy of the one shown. Nothing is saved until you click Save profile."
            onClick={() => p && startNew(duplicateProfile(p))}
          >
            Duplicate
          </button>
        </div>
      </nav>
      {!draft || !p ? (
        <p className="muted">Loading…</p>
      ) : (
        <div className="appearance-form">
          {formError && (
            <div className="alert" role="alert">
              {formError}
            </div>
          )}
          <div className="field-row">
            <Field label="Name">
              <input type="text" value={p.name} onChange={(e) => update({ name: e.target.value })} />
            </Field>
            <Field label="Font family" hint="A CSS font list; installed fonts only.">
              <input type="text" className="mono" value={p.fontFamily} onChange={(e) => update({ fontFamily: e.target.value })} />
            </Field>
          </div>
          <div className="field-row three">
            <Field label="Font size">
              <input
                type="text"
                inputMode="decimal"
                value={draft.texts.fontSize}
                onChange={(e) => {
                  const text = e.target.value;
                  setDraft((d) => d && { ...d, texts: { ...d.texts, fontSize: text }, profile: { ...d.profile, fontSize: parseFontSize(text) } });
                }}
              />
            </Field>
            <Field label="Line height">
              <input
                type="text"
                inputMode="decimal"
                value={draft.texts.lineHeight}
                onChange={(e) => {
                  const text = e.target.value;
                  setDraft((d) => d && { ...d, texts: { ...d.texts, lineHeight: text }, profile: { ...d.profile, lineHeight: parseLineHeight(text) } });
                }}
              />
            </Field>
            <Field label="Scrollback lines">
              <input
                type="text"
                inputMode="numeric"
                value={draft.texts.scrollback}
                onChange={(e) => {
                  const text = e.target.value;
                  setDraft((d) => d && { ...d, texts: { ...d.texts, scrollback: text }, profile: { ...d.profile, scrollback: parseScrollback(text) } });
                }}
              />
            </Field>
          </div>
          <div className="field-row">
            <Field label="Cursor style">
              <select value={p.cursorStyle} onChange={(e) => update({ cursorStyle: e.target.value as CursorStyle })}>
                <option value="block">Block</option>
                <option value="bar">Bar</option>
                <option value="underline">Underline</option>
              </select>
            </Field>
            <label className="check align-end">
              <input type="checkbox" checked={p.cursorBlink} onChange={(e) => update({ cursorBlink: e.target.checked })} />
              <span>Blinking cursor</span>
            </label>
          </div>
          <div className="field-row four">
            {COLOURS.map(([key, label]) => (
              <ColourField key={key} label={label} value={p[key]} onChange={(v) => update({ [key]: v } as Partial<TerminalProfile>)} />
            ))}
          </div>
          <div className="field">
            <span className="field-label">16-colour palette</span>
            <div className="palette-grid">
              {PALETTE_NAMES.map((name, i) => {
                const value = p.palette[i] ?? '';
                return (
                  <input
                    key={name}
                    type="color"
                    title={`${name} ${value}`}
                    aria-label={name}
                    value={isHexColour(value) ? value.toLowerCase() : '#000000'}
                    onChange={(e) => {
                      const palette = [...p.palette];
                      palette[i] = e.target.value;
                      update({ palette });
                    }}
                  />
                );
              })}
            </div>
          </div>
          <ProfilePreview p={p} />
          <HighlightChooser draft={p} onChange={(highlightSets) => update({ highlightSets })} />
          <div className="toolbar end">
            {stored && !draft.isNew && !p.isDefault && (
              <button
                type="button"
                className="button danger-text"
                title="Deletes this profile after you confirm. Hosts and groups that use it fall back to the default profile."
                onClick={() => void remove()}
              >
                Delete profile
              </button>
            )}
            {draft.isNew && (
              <button type="button" className="button" title="Throws away this new profile without saving it." onClick={showFirst}>
                Discard
              </button>
            )}
            <span className="toolbar-spacer" />
            {!stored?.isDefault && (
              <button
                type="button"
                className="button"
                aria-disabled={busy}
                title="Saves this profile and makes it the default for hosts and groups that do not choose one."
                onClick={() => void save(true)}
              >
                Save and set as default
              </button>
            )}
            <button type="button" className="button primary" aria-disabled={busy} title="Saves this profile for the hosts and groups that use it." onClick={() => void save(false)}>
              Save profile
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
