// The Notices page: which short notices the app shows.

import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { terminalSwitch } from '../base/terminal_switches';

// Every notice the user can turn off, with what the page says of it.
export const MUTABLE_NOTICES: Array<{ id: string; label: string; hint: string }> = [
  {
    id: 'forwardAutoStart',
    label: 'A port forward could not start with its terminal',
    hint: 'For example when its local port is already in use. Shown once per forward.',
  },
  {
    id: 'clipTooLong',
    label: 'A terminal copy was too long for Clips',
    hint: 'The text is still copied to the clipboard; only the clips entry is skipped.',
  },
  { id: 'copySelectTip', label: 'Tip: how to copy selected text', hint: 'Shown on the first selection while Copy on select is off.' },
  {
    id: 'backupFailed',
    label: 'An automatic backup failed',
    hint: 'Shown once per failure; the error also stays in Settings › Backup.',
  },
];

const save = (change: Record<string, unknown>) => void saveSettings(change).catch(() => undefined);

export function NoticesPage() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  if (!settings) return null;
  const muted = Array.isArray(settings.mutedNotices) ? (settings.mutedNotices as string[]) : [];
  const osc52 = terminalSwitch(settings, 'osc52BlockedNotice');
  const allOn = muted.length === 0 && osc52;
  const setMuted = (id: string, shown: boolean) =>
    save({ mutedNotices: shown ? muted.filter((m) => m !== id) : [...muted.filter((m) => m !== id), id] });
  return (
    <>
      <h3>Notices</h3>
      <p className="muted">
        Short notices explain when a setting or a limit keeps an action from doing anything. Each shows at most once per occurrence; "Don't
        show again" turns one off, and you can turn it back on here.
      </p>
      <section className="section">
        <label className="check">
          <input type="checkbox" checked={osc52} onChange={(e) => save({ osc52BlockedNotice: e.target.checked })} />
          <span className="check-text">
            A host's clipboard write was blocked (OSC 52)
            <span className="field-hint">Once per terminal, while clipboard writes from hosts are off (Settings › Terminal).</span>
          </span>
        </label>
        {MUTABLE_NOTICES.map((n) => (
          <label key={n.id} className="check">
            <input type="checkbox" checked={!muted.includes(n.id)} onChange={(e) => setMuted(n.id, e.target.checked)} />
            <span className="check-text">
              {n.label}
              <span className="field-hint">{n.hint}</span>
            </span>
          </label>
        ))}
      </section>
      <div className="toolbar">
        <button
          type="button"
          className="button"
          disabled={allOn}
          title={allOn ? 'Every notice is already on.' : undefined}
          onClick={() => save({ mutedNotices: [], osc52BlockedNotice: true })}
        >
          Show all notices again
        </button>
        {allOn && <span className="muted">Every notice is already on.</span>}
      </div>
      <p className="muted">Notices that answer something you just clicked (for example Sync now while syncing is paused) always show.</p>
    </>
  );
}
