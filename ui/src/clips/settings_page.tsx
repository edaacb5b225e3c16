// The Clips settings page: which copies become clips, pausing capture, and
// how many recent clips are kept and how long a copy may be.

import { type ReactNode, useEffect, useState } from 'react';

import { findBridge } from '../base/api/bridge';
import { env } from '../base/api/env';
import { platform } from '../base/api/platform';
import type { AppSettings } from '../base/api/types';
import { coreDataStore, saveSettings } from '../base/core_data';
import { isBoolean, isNumber } from '../base/local';
import { useStore } from '../base/store';
import { NumberField } from '../base/ui/number_field';

export const DESKTOP_ONLY_HINT = 'Only in the desktop app.';
const EVERYWHERE_HINT = 'While Qorvane runs, copies made anywhere else on this PC go to Global.';

// What the engine assumes for a key the record lacks, so the page shows what
// capture really does.
const CLIP_SWITCH_DEFAULTS = { clipsCaptureTerminal: true, clipsCaptureExternal: true, clipsPaused: false } satisfies Record<string, boolean>;

export type ClipSwitch = keyof typeof CLIP_SWITCH_DEFAULTS;

export function clipSwitch(settings: AppSettings, key: ClipSwitch): boolean {
  return isBoolean(settings[key]) ?? CLIP_SWITCH_DEFAULTS[key];
}

export interface ClipLimit {
  key: 'clipsRecentLimit' | 'clipsMaxChars';
  label: string;
  hint: string;
  min: number;
  max: number;
  fallback: number;
}

export const CLIP_LIMITS: ClipLimit[] = [
  {
    key: 'clipsRecentLimit',
    label: 'Recent entries kept per section',
    hint: 'Older unpinned entries are dropped. Pinned entries are never dropped.',
    min: 1,
    max: 1000,
    fallback: 50,
  },
  {
    key: 'clipsMaxChars',
    label: 'Longest copy captured (characters)',
    hint: 'Longer copies are not added. Commands you add by hand are not limited by this.',
    min: 16,
    max: 1_048_576,
    fallback: 16_384,
  },
];

// The hint under "Add text copied in other programs". Only the desktop
// program watches the clipboard; on Linux what it can watch depends on the
// desktop (X11 or Wayland), so the program's own note is shown there, and
// nothing until the program has answered.
export function externalCaptureHint(inDesktop: boolean, os: string, integration: unknown): string | null {
  if (!inDesktop) return DESKTOP_ONLY_HINT;
  if (os !== 'linux') return EVERYWHERE_HINT;
  const note = (integration as { clipboardNote?: unknown } | null)?.clipboardNote;
  return typeof note === 'string' ? note : null;
}

function useExternalCaptureHint(): string | null {
  const inDesktop = findBridge() !== undefined;
  const [integration, setIntegration] = useState<unknown>(null);
  useEffect(() => {
    if (!inDesktop) return;
    let live = true;
    void platform()
      .osIntegration()
      .then((answer) => live && setIntegration(answer));
    return () => {
      live = false;
    };
  }, [inDesktop]);
  return externalCaptureHint(inDesktop, env().os, integration);
}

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

export function ClipsPage() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  const externalHint = useExternalCaptureHint();
  if (!settings) return null;
  const on = (key: ClipSwitch) => clipSwitch(settings, key);
  return (
    <>
      <h3>Clips</h3>
      <p className="muted">
        Saved commands and recent copies, in the clips pane (Ctrl+Shift+B) and the quick picker (Ctrl+Shift+Space), which sends a clip to the active
        terminal without leaving the keyboard. Only text is kept.
      </p>
      <section className="section">
        <h4 className="section-title">Capture</h4>
        <Check
          label="Add text copied in a terminal"
          hint="It goes to that host's section; copies in quick connections go to Global."
          checked={on('clipsCaptureTerminal')}
          onChange={(v) => save({ clipsCaptureTerminal: v })}
        />
        <Check
          label="Add text copied in other programs"
          hint={externalHint}
          checked={on('clipsCaptureExternal')}
          onChange={(v) => save({ clipsCaptureExternal: v })}
        />
        <Check
          label="Pause all capture"
          hint="Stops adding copies without changing the two settings above. Also on the clips pane."
          checked={on('clipsPaused')}
          onChange={(v) => save({ clipsPaused: v })}
        />
      </section>
      <section className="section">
        <h4 className="section-title">Limits</h4>
        {CLIP_LIMITS.map((limit) => (
          <NumberField
            key={limit.key}
            label={limit.label}
            hint={limit.hint}
            value={isNumber(settings[limit.key]) ?? limit.fallback}
            min={limit.min}
            max={limit.max}
            onSave={(v) => save({ [limit.key]: v })}
          />
        ))}
      </section>
    </>
  );
}
