// The Backup page of Settings: an export of chosen categories, the start of
// an import, and the automatic backups with their status.

import { type KeyboardEvent, useEffect, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { useStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { backupApi } from './api';
import {
  BACKUP_FILTER,
  CATEGORY_INFO,
  NOT_AVAILABLE,
  categoryBlocked,
  exportFileName,
  exportedCategories,
  exportedText,
  initialTicks,
  keepValue,
  passphraseProblem,
  scheduleReady,
  statusLines,
  upperFirst,
  type CategoryTicks,
} from './backup_rules';
import {
  backUpNow,
  backupStore,
  changeSchedule,
  loadBackupStatus,
  openPassphraseDialog,
  startImport,
} from './backup_store';
import { EMPTY_PASSPHRASE, PassphraseFields, type PassphraseValue } from './passphrase_fields';
import { BACKUP_CATEGORIES, type BackupFrequency, type BackupSchedule } from './types';

// A button that works on this computer's files, which some modes cannot reach.
function FileButton({ label, primary, disabled, onClick }: { label: string; primary?: boolean; disabled: boolean; onClick(): void }) {
  const localFiles = env().capabilities.localFiles;
  return (
    <div className="toolbar">
      <button
        type="button"
        className={primary ? 'button primary' : 'button'}
        disabled={!localFiles || disabled}
        title={localFiles ? undefined : NOT_AVAILABLE}
        onClick={onClick}
      >
        {label}
      </button>
      {!localFiles && <span className="field-hint">{NOT_AVAILABLE}</span>}
    </div>
  );
}

function ExportSection() {
  const [ticks, setTicks] = useState<CategoryTicks>(initialTicks);
  const [plain, setPlain] = useState(false);
  const [secret, setSecret] = useState<PassphraseValue>(EMPTY_PASSPHRASE);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  async function run() {
    setError(null);
    setDone(null);
    const categories = exportedCategories(ticks, plain);
    if (categories.length === 0) return setError('Choose what to export.');
    if (!plain) {
      const problem = passphraseProblem(secret.passphrase, secret.repeat, secret.weakAccepted);
      if (problem) return setError(problem);
    }
    let path: string | null;
    try {
      path = await platform().pickSaveFile({ title: 'Export a backup', defaultPath: exportFileName(new Date()), filters: [BACKUP_FILTER] });
    } catch (e) {
      return setError(`Could not open the file dialog: ${errorMessage(e)}`);
    }
    if (!path) return;
    setBusy(true);
    try {
      const outcome = await backupApi.exportBackup({ path, categories, passphrase: plain ? null : secret.passphrase });
      setDone(exportedText(outcome.counts, outcome.file.path, plain));
      toast.success(`Exported to ${outcome.file.path}.`);
      setSecret(EMPTY_PASSPHRASE);
    } catch (e) {
      setError(upperFirst(errorMessage(e)));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="section backup-export" aria-label="Export">
      <h4>Export</h4>
      <fieldset className="backup-categories" disabled={busy}>
        <legend>What to export</legend>
        {BACKUP_CATEGORIES.map((category) => {
          const blocked = categoryBlocked(category, ticks, plain);
          const info = CATEGORY_INFO[category];
          const hint = category === 'credentials' && plain ? 'Needs a passphrase.' : info.hint;
          return (
            <label key={category} className={blocked ? 'check disabled' : 'check'}>
              <input
                type="checkbox"
                name={category}
                checked={ticks[category] && !blocked}
                disabled={blocked}
                onChange={(e) => setTicks({ ...ticks, [category]: e.target.checked })}
              />
              <span className="check-text">
                {info.label}
                {hint && <span className="field-hint">{hint}</span>}
              </span>
            </label>
          );
        })}
      </fieldset>
      <fieldset className="radio-cards" disabled={busy}>
        <legend>Protection</legend>
        <label className={plain ? 'radio-card' : 'radio-card selected'}>
          <input type="radio" name="backup-protection" checked={!plain} onChange={() => setPlain(false)} />
          <span className="radio-card-title">Encrypt with a passphrase</span>
          <span className="radio-card-text">The whole file is encrypted. Passwords and keys can be included.</span>
        </label>
        <label className={plain ? 'radio-card selected' : 'radio-card'}>
          <input type="radio" name="backup-protection" checked={plain} onChange={() => setPlain(true)} />
          <span className="radio-card-title">No passphrase</span>
          <span className="radio-card-text">Readable by anyone with the file. No passwords or keys: hosts keep their other settings.</span>
        </label>
      </fieldset>
      {!plain && <PassphraseFields value={secret} onChange={setSecret} disabled={busy} />}
      {error && (
        <div className="alert" role="alert">
          {error}
        </div>
      )}
      {done && <p className="backup-done">{done}</p>}
      <FileButton label="Export…" primary disabled={busy} onClick={() => void run()} />
    </section>
  );
}

function ImportSection() {
  const open = useStore(backupStore, (s) => s.flow !== null);
  return (
    <section className="section backup-import" aria-label="Import">
      <h4>Import</h4>
      <p>
        Open a Qorvane backup or export. You see what is new and what differs before anything changes, then merge it or replace
        everything.
      </p>
      <FileButton label="Import from a file…" disabled={open} onClick={() => void startImport(false)} />
    </section>
  );
}

function KeepField({ schedule, onSave }: { schedule: BackupSchedule; onSave(keep: number): void }) {
  const [text, setText] = useState(String(schedule.keep));
  useEffect(() => setText(String(schedule.keep)), [schedule.keep]);
  function commit() {
    const keep = keepValue(text, schedule.keep);
    setText(String(keep ?? schedule.keep));
    if (keep !== null) onSave(keep);
  }
  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      commit();
    }
  }
  return (
    <label className="field backup-keep">
      <span className="field-label">
        Keep{' '}
        <input
          type="text"
          inputMode="numeric"
          aria-label="Backups kept"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={onKeyDown}
        />{' '}
        backups
      </span>
      <span className="field-hint">Older automatic backups in the folder are deleted.</span>
    </label>
  );
}

function useNow(everyMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

function AutomaticSection() {
  const status = useStore(backupStore, (s) => s.status);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const now = useNow(5_000);

  useEffect(() => {
    let live = true;
    void loadBackupStatus().then((failure) => live && failure && setError(failure));
    return () => {
      live = false;
    };
  }, []);

  async function act(work: () => Promise<void>, after?: () => void) {
    setError(null);
    setBusy(true);
    try {
      await work();
      after?.();
    } catch (e) {
      setError(upperFirst(errorMessage(e)));
    } finally {
      setBusy(false);
    }
  }

  async function chooseFolder() {
    let folder: string | null;
    try {
      folder = await platform().pickFolder('Choose a folder for automatic backups');
    } catch (e) {
      return setError(`Could not open the file dialog: ${errorMessage(e)}`);
    }
    if (folder) await act(() => changeSchedule({ folder }));
  }

  const lead =
    'An encrypted backup of everything except the activity log, written to a folder while Qorvane is open and unlocked. A backup that was missed runs at the next unlock.';
  if (!status) {
    return (
      <section className="section backup-auto" aria-label="Automatic backups">
        <h4>Automatic backups</h4>
        <p>{lead}</p>
        {error ? (
          <div className="alert" role="alert">
            {error}
          </div>
        ) : (
          <p className="muted">Loading…</p>
        )}
      </section>
    );
  }
  const { schedule } = status;
  const ready = scheduleReady(status);
  const lines = statusLines(status, now);
  return (
    <section className="section backup-auto" aria-label="Automatic backups">
      <h4>Automatic backups</h4>
      <p>{lead}</p>
      <label className={!ready && !schedule.enabled ? 'check disabled' : 'check'}>
        <input
          type="checkbox"
          checked={schedule.enabled}
          disabled={(!ready && !schedule.enabled) || busy}
          onChange={(e) => void act(() => changeSchedule({ enabled: e.target.checked }))}
        />
        <span className="check-text">
          Back up automatically
          {!ready && <span className="field-hint">Choose a folder and set a passphrase first.</span>}
        </span>
      </label>
      <div className="backup-row backup-folder">
        <span className="field-label">Folder</span>
        <span className="backup-folder-path">{schedule.folder ?? 'Not chosen'}</span>
        <button type="button" className="button" disabled={busy} onClick={() => void chooseFolder()}>
          Choose folder…
        </button>
      </div>
      <label className="field">
        <span className="field-label">How often</span>
        <select
          value={schedule.frequency}
          disabled={busy}
          onChange={(e) => void act(() => changeSchedule({ frequency: e.target.value as BackupFrequency }))}
        >
          <option value="daily">Every day</option>
          <option value="weekly">Every week</option>
        </select>
      </label>
      <KeepField schedule={schedule} onSave={(keep) => void act(() => changeSchedule({ keep }))} />
      <div className="backup-row backup-passphrase-state">
        <span className="field-label">Backup passphrase</span>
        <span>{status.passphraseSet ? 'Kept in the vault.' : 'Not set'}</span>
        <button type="button" className="button" onClick={() => openPassphraseDialog(true)}>
          {status.passphraseSet ? 'Change…' : 'Set passphrase…'}
        </button>
      </div>
      <dl className="backup-status">
        <dt>Last backup</dt>
        <dd>{lines.last}</dd>
        <dt>Next</dt>
        <dd>{lines.next}</dd>
        {lines.error && (
          <>
            <dt>Last error</dt>
            <dd className="error">{lines.error}</dd>
          </>
        )}
      </dl>
      {error && (
        <div className="alert" role="alert">
          {error}
        </div>
      )}
      <div className="toolbar">
        <button
          type="button"
          className="button"
          disabled={!ready || status.running || busy}
          onClick={() => void act(backUpNow, () => toast.success('Backup written.'))}
        >
          Back up now
        </button>
      </div>
    </section>
  );
}

export function BackupPage() {
  return (
    <>
      <h3>Backup</h3>
      <p className="lead">One file moves or backs up your Qorvane data. Passwords and keys are only ever written to an encrypted file.</p>
      <ExportSection />
      <ImportSection />
      <AutomaticSection />
    </>
  );
}
