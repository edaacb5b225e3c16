// The session-log part of the "Workspaces and logs" settings: where logs go,
// whether they keep the raw bytes, how long they stay and when a file is
// split. Every change sends the whole record; the engine's reply, or on a
// refusal the last stored values, is what the page shows afterwards.

import './session_logs.css';

import { type ComponentType, type KeyboardEvent, useEffect, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { type SessionLogSettings, type SessionLogSettingsReply, sessionLogsApi } from './api';
import { toast } from '../base/ui/toasts';
import { reportLoadFailure } from '../base/core_data';
import { LOG_WARNING } from './texts';

const RETENTION_DAYS = [7, 14, 30, 90, 180, 365, 0];

// The retention choices; a stored value that is not one of them is offered
// too, last, so the list can show what is stored.
export function retentionChoices(stored: number): number[] {
  return RETENTION_DAYS.includes(stored) ? [...RETENTION_DAYS] : [...RETENTION_DAYS, stored];
}

export function retentionLabel(days: number): string {
  if (days === 0) return 'Never delete';
  if (days === 365) return '1 year';
  return `${days} days`;
}

// The size cap typed into the field: the whole number to save, or null
// when the text is no number (the stored value comes back).
export function typedMegabytes(text: string): number | null {
  const value = text.trim() === '' ? Number.NaN : Number(text);
  return Number.isFinite(value) ? Math.round(value) : null;
}

function onEnterBlur(event: KeyboardEvent<HTMLInputElement>) {
  if (event.key === 'Enter') {
    event.preventDefault();
    event.currentTarget.blur();
  }
}

export function SessionLogSettingsPage() {
  const [shown, setShown] = useState<SessionLogSettingsReply | null>(null);
  const [folderText, setFolderText] = useState('');
  const [megabytesText, setMegabytesText] = useState('');
  const [saving, setSaving] = useState(false);
  // The last reply, read by saves started before the view re-rendered.
  const stored = useRef<SessionLogSettingsReply | null>(null);
  const busy = useRef(false);

  function show(reply: SessionLogSettingsReply) {
    stored.current = reply;
    setShown(reply);
    setFolderText(reply.settings.folder ?? '');
    setMegabytesText(String(reply.settings.maxFileMb));
  }

  useEffect(() => {
    let live = true;
    sessionLogsApi.getSessionLogSettings().then(
      (reply) => live && show(reply),
      (error: unknown) => live && reportLoadFailure('the log settings', error),
    );
    return () => {
      live = false;
    };
  }, []);

  async function save(change: Partial<SessionLogSettings>) {
    const last = stored.current;
    if (!last || busy.current) return;
    busy.current = true;
    setSaving(true);
    try {
      show(await sessionLogsApi.setSessionLogSettings({ ...last.settings, ...change }));
    } catch (error) {
      toast.error(`Could not save the log settings: ${errorMessage(error)}`);
      show(last);
    } finally {
      busy.current = false;
      setSaving(false);
    }
  }

  function leaveFolder() {
    const text = folderText.trim();
    if (text !== (stored.current?.settings.folder ?? '')) void save({ folder: text === '' ? null : text });
  }

  function leaveMegabytes() {
    const last = stored.current;
    if (!last) return;
    const value = typedMegabytes(megabytesText);
    if (value !== null && value !== last.settings.maxFileMb) void save({ maxFileMb: value });
    else setMegabytesText(String(last.settings.maxFileMb));
  }

  function chooseFolder() {
    if (busy.current) return;
    void platform()
      .pickFolder('Folder for session logs')
      .then(
        (folder) => {
          if (folder) void save({ folder });
        },
        () => undefined,
      );
  }

  if (!shown) return <p className="muted">Loading…</p>;
  const { settings, defaultFolder } = shown;
  const custom = settings.folder !== null;
  return (
    <section className="section session-log-settings">
      <h4 className="section-title">Session logging</h4>
      <p className="fine">
        Off until you turn it on for a host or group (in its menu: Session logging…). Each line gets the time it arrived. Logs are never written while the
        vault is locked.
      </p>
      <div className="alert warning">{LOG_WARNING}</div>
      <label className="field">
        <span className="field-label">Log folder</span>
        <span className="input-with-button">
          <input
            type="text"
            className="mono"
            value={folderText}
            placeholder={defaultFolder}
            readOnly={saving}
            aria-disabled={saving}
            onChange={(e) => setFolderText(e.target.value)}
            onBlur={leaveFolder}
            onKeyDown={onEnterBlur}
          />
          {env().capabilities.nativeDialogs && (
            <button type="button" className="button" aria-disabled={saving} onClick={chooseFolder}>
              Choose…
            </button>
          )}
          <button
            type="button"
            className="button"
            aria-disabled={saving || !custom}
            title={custom ? `Writes session logs to the default folder again: ${defaultFolder}` : 'Session logs already go to the default folder.'}
            onClick={() => custom && void save({ folder: null })}
          >
            Default
          </button>
        </span>
        <span className="field-hint">{`Each host gets a folder inside, one file per session. Now: ${shown.folder}`}</span>
      </label>
      <label className="check">
        <input type="checkbox" checked={settings.keepRaw} aria-disabled={saving} onChange={(e) => void save({ keepRaw: e.target.checked })} />
        <span className="check-text">
          Keep escape sequences (raw output)
          <span className="field-hint">Off: plain text with colours and cursor movement removed. On: every byte as the terminal got it, for replaying with a terminal.</span>
        </span>
      </label>
      <div className="field-row">
        <label className="field">
          <span className="field-label">Delete logs older than</span>
          <select value={String(settings.retentionDays)} aria-disabled={saving} onChange={(e) => void save({ retentionDays: Number(e.target.value) })}>
            {retentionChoices(settings.retentionDays).map((days) => (
              <option key={days} value={days}>
                {retentionLabel(days)}
              </option>
            ))}
          </select>
          <span className="field-hint">Checked when the vault unlocks and once a day.</span>
        </label>
        <label className="field number-field">
          <span className="field-label">Start a new file at</span>
          <input
            type="number"
            min={1}
            max={1024}
            step={1}
            value={megabytesText}
            readOnly={saving}
            aria-disabled={saving}
            onChange={(e) => setMegabytesText(e.target.value)}
            onBlur={leaveMegabytes}
            onKeyDown={onEnterBlur}
          />
          <span className="field-hint">MB (1–1024). The session goes on in the next file.</span>
        </label>
      </div>
    </section>
  );
}

// Parts of the page from features above this one: the workspace settings.
export const workspacesAndLogsParts: ComponentType[] = [];

// The settings page "Workspaces and logs".
export function WorkspacesAndLogsPage() {
  return (
    <>
      <h3>Workspaces and logs</h3>
      {workspacesAndLogsParts.map((Part, i) => (
        <Part key={i} />
      ))}
      <SessionLogSettingsPage />
    </>
  );
}
