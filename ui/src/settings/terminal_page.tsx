// The Terminal settings page: clipboard, sudo and connection behaviour, the
// default profile, the renderer and, on Linux, the graphics mode.

import type { ReactNode } from 'react';

import { confirmDialog } from '../base/ui/dialogs';
import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { DefaultProfileChooser, RendererStatus } from '../terminal';
import { GraphicsSection } from './graphics_section';
import { NumberField } from '../base/ui/number_field';
import { terminalSwitch, type TerminalSwitch } from '../base/terminal_switches';

const RENDERERS: Array<[string, string]> = [
  ['auto', 'Automatic'],
  ['webgl', 'GPU (WebGL)'],
  ['dom', 'Compatibility (DOM)'],
];

function Check({ label, hint, checked, disabled, onChange }: { label: string; hint: ReactNode; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <label className={disabled ? 'check disabled' : 'check'}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="check-text">
        {label}
        <span className="field-hint">{hint}</span>
      </span>
    </label>
  );
}

const save = (change: Record<string, unknown>) => void saveSettings(change).catch(() => undefined);

// Clipboard writes from hosts are untrusted output reaching the clipboard,
// so turning them on asks first; turning them off does not.
export async function setOsc52(on: boolean): Promise<void> {
  if (on) {
    const ok = await confirmDialog({
      title: 'Allow clipboard writes from hosts?',
      message:
        'Programs on a remote host will be able to replace your clipboard contents without asking (OSC 52). A compromised host could plant a malicious command for you to paste.',
      confirm: 'Allow clipboard writes',
      danger: true,
    });
    if (!ok) return;
  }
  await saveSettings({ osc52ClipboardWrite: on }).catch(() => undefined);
}

export function TerminalPage() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  if (!settings) return null;
  const on = (key: TerminalSwitch) => terminalSwitch(settings, key);
  const keepalive = typeof settings.keepaliveSeconds === 'number' ? settings.keepaliveSeconds : 0;
  const renderer = typeof settings.terminalRenderer === 'string' ? settings.terminalRenderer : 'auto';
  return (
    <>
      <h3>Terminal</h3>
      <section className="section">
        <h4 className="section-title">Clipboard</h4>
        <Check
          label="Copy on select"
          hint="Selecting text copies it to the clipboard. Ctrl+Shift+C always copies a selection."
          checked={on('copyOnSelect')}
          onChange={(v) => save({ copyOnSelect: v })}
        />
        <Check
          label="Ctrl+C copies selected text"
          hint="With text selected, Ctrl+C copies it and clears the selection; with nothing selected it interrupts the program. Turn off to have Ctrl+C always send ^C."
          checked={on('ctrlCCopies')}
          onChange={(v) => save({ ctrlCCopies: v })}
        />
        <Check
          label="Right-click pastes"
          hint="With a selection, right-click copies it instead. Shift+right-click opens the terminal menu."
          checked={on('rightClickPaste')}
          onChange={(v) => save({ rightClickPaste: v })}
        />
        <Check
          label="Confirm before pasting multiple lines"
          hint="Shows the text and asks first, so a pasted block cannot run several commands by accident."
          checked={on('confirmMultilinePaste')}
          onChange={(v) => save({ confirmMultilinePaste: v })}
        />
        <Check
          label="Allow hosts to write to the clipboard (OSC 52)"
          hint="Off by default. Terminal output is untrusted input."
          checked={on('osc52ClipboardWrite')}
          onChange={(v) => void setOsc52(v)}
        />
        <Check
          label="Tell me when a host's clipboard write is blocked"
          hint="A short notice, once per terminal, while clipboard writes from hosts are off."
          checked={on('osc52BlockedNotice')}
          disabled={on('osc52ClipboardWrite')}
          onChange={(v) => save({ osc52BlockedNotice: v })}
        />
      </section>
      <section className="section">
        <h4 className="section-title">Sudo</h4>
        <Check
          label="Offer to send the stored password at sudo prompts"
          hint="A bar appears when a terminal asks for the sudo password of the account it logged in as and that account has a stored password. Nothing is sent until you click."
          checked={on('sudoAssist')}
          onChange={(v) => save({ sudoAssist: v })}
        />
      </section>
      <section className="section">
        <h4 className="section-title">Connection</h4>
        <NumberField
          label="Keepalive interval (seconds)"
          hint="0 turns keepalives off. Applies to new connections."
          value={keepalive}
          min={0}
          max={3600}
          onSave={(v) => save({ keepaliveSeconds: v })}
        />
      </section>
      <section className="section">
        <h4 className="section-title">Appearance</h4>
        <DefaultProfileChooser />
        <label className="field">
          <span className="field-label">Terminal renderer</span>
          <select value={renderer} onChange={(e) => save({ terminalRenderer: e.target.value })}>
            {RENDERERS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          <span className="field-hint">
            Automatic draws with the GPU (WebGL) and switches a terminal to the compatibility renderer when WebGL is missing, fails or loses its context.
            Choose Compatibility if terminals flicker, show garbled or missing text, or stay blank (common with some Linux graphics drivers). Applies to
            open terminals at once.
          </span>
        </label>
        <RendererStatus />
      </section>
      <GraphicsSection />
    </>
  );
}
