// The Settings dialog: sections on the left, a section's pages as tabs, and
// the pages themselves. Every setting change goes through saveSettings.

import { type ClipboardEvent, type FormEvent, useEffect, useState } from 'react';

import { api } from '../base/api/client';
import { vaultApi } from '../vault';
import { settingsApi } from './api';
import { editorsApi } from '../editors';
import { env } from '../base/api/env';
import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { CredentialRecord } from '../base/api/types';
import type { ImportReport } from './types';
import type { KeystoreInfo } from '../vault';
import { Modal } from '../base/ui/modal';
import { CredentialEditor } from '../editors';
import { draftSecret, emptyDraft, KIND_WORDS, type CredentialDraft } from '../editors';
import { confirmDialog } from '../base/ui/dialogs';
import { lockNow } from '../base/lock';
import { toast } from '../base/ui/toasts';
import { coreDataStore, refreshCredentials, refreshKnownHosts, saveSettings, setSettings, setVault } from '../base/core_data';
import { useStore } from '../base/store';
import { openSettings, uiStore } from '../base/ui_store';
import { credentialPageButtons, credentialRowActions, listSettingsPages } from '../base/main_view_slots';

export const KIND_LABEL: Record<string, string> = { password: 'Password', privateKey: 'Private key', keyFile: 'Key file', agent: 'SSH agent' };

export function credentialDetails(c: CredentialRecord): string {
  const parts: string[] = [];
  if (c.generated) parts.push(`generated ${new Date(c.createdAt).toLocaleDateString()}`);
  if (c.keySummary) parts.push(c.keySummary);
  if (c.keyPath) parts.push(c.keyPath);
  if (c.kind === 'agent') parts.push(c.agentFingerprint ? `only ${c.agentFingerprint.slice(0, 24)}…` : 'any agent key');
  if (c.hasPassphrase) parts.push('passphrase saved');
  if (c.hasCertificate) parts.push('certificate');
  return parts.length ? parts.join(' · ') : '—';
}

// A fingerprint in a table is cut in the middle so its column stays narrow;
// both ends stay, which is what people compare.
export function shortFingerprint(fingerprint: string): string {
  const colon = fingerprint.indexOf(':');
  const prefix = colon >= 0 ? fingerprint.slice(0, colon + 1) : '';
  const body = fingerprint.slice(prefix.length);
  if (body.length <= 20) return fingerprint;
  return `${prefix}${body.slice(0, 10)}…${body.slice(-8)}`;
}

// A table cell that may show its text cut: the whole text is its tooltip,
// and copying from it copies the whole text.
function FullTextCell({ text, shown, className }: { text: string; shown?: string; className?: string }) {
  function onCopy(e: ClipboardEvent<HTMLTableCellElement>) {
    // Only a selection inside this one cell stands for its value; a wider one copies as it is.
    const selection = window.getSelection();
    const cell = e.currentTarget;
    if (!selection || !cell.contains(selection.anchorNode) || !cell.contains(selection.focusNode)) return;
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
  }
  return (
    <td className={className} title={text} onCopy={onCopy}>
      {shown ?? text}
    </td>
  );
}

export function deleteCredentialText(label: string, used: number): string {
  if (used === 0) return `Delete "${label}"? It is not used by any host, group or account.`;
  return `"${label}" is used by ${used} ${used === 1 ? 'host, group or account' : 'hosts, groups or accounts'}. They will be left without a credential and ask for a password when connecting.`;
}

function CredentialForm({ existing, onDone }: { existing: CredentialRecord | null; onDone(): void }) {
  const [label, setLabel] = useState(existing?.label ?? '');
  const [replace, setReplace] = useState(!existing);
  const [draft, setDraft] = useState<CredentialDraft>(() => ({
    ...emptyDraft(),
    kind: existing?.kind ?? 'password',
    keyFilePath: existing?.keyPath ?? '',
    agentFingerprint: existing?.agentFingerprint ?? null,
  }));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  async function save() {
    if (!label.trim()) {
      setError('Give the credential a name.');
      return;
    }
    let secret = null;
    if (replace) {
      const r = draftSecret(draft);
      if ('error' in r) {
        setError(r.error);
        return;
      }
      secret = r.secret;
    }
    setSaving(true);
    setError(null);
    try {
      const input = { label: label.trim(), secret };
      if (existing) await editorsApi.updateCredential(existing.id, input);
      else await editorsApi.createCredential(input);
      await refreshCredentials();
      onDone();
    } catch (e) {
      if (isApiError(e) && e.code === 'invalidInput') setError(formMessage(e.message));
      else toast.error(`Could not save the credential: ${errorMessage(e)}`);
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="inline-form">
      <h4>{existing ? `Edit ${existing.label}` : 'Add credential'}</h4>
      <label className="field">
        <span className="field-label">Name</span>
        <input type="text" autoFocus value={label} onChange={(e) => setLabel(e.target.value)} />
      </label>
      {existing && (
        <label className="check">
          <input type="checkbox" checked={replace} onChange={(e) => setReplace(e.target.checked)} />
          <span className="check-text">
            Replace the stored secret
            <span className="field-hint">{`Currently: ${KIND_WORDS[existing.kind]}${existing.usageCount ? `, used by ${existing.usageCount}` : ''}. Leave unticked to only rename.`}</span>
          </span>
        </label>
      )}
      {replace && <CredentialEditor draft={draft} onChange={setDraft} withName={false} />}
      {error && <div className="alert" role="alert">{error}</div>}
      <div className="toolbar end">
        <button type="button" className="button" onClick={onDone}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
          Save credential
        </button>
      </div>
    </div>
  );
}

export function CredentialsPage() {
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const [form, setForm] = useState<{ existing: CredentialRecord | null } | null>(null);
  useEffect(() => void refreshCredentials(), []);

  async function remove(c: CredentialRecord) {
    const ok = await confirmDialog({ title: 'Delete credential?', message: deleteCredentialText(c.label, c.usageCount), confirm: 'Delete credential', danger: true });
    if (!ok) return;
    try {
      await editorsApi.deleteCredential(c.id);
      await refreshCredentials();
    } catch (e) {
      toast.error(`Could not delete the credential: ${errorMessage(e)}`);
    }
  }

  return (
    <>
      <h3>Credentials</h3>
      <p className="muted">Saved once, linked from many hosts. Secrets stay in the encrypted vault and are never shown here.</p>
      <div>
        <button type="button" className="button" onClick={() => setForm({ existing: null })}>
          Add credential
        </button>
        {credentialPageButtons.map((Button, i) => (
          <Button key={i} />
        ))}
      </div>
      {form && <CredentialForm key={form.existing?.id ?? 'new'} existing={form.existing} onDone={() => setForm(null)} />}
      {credentials.length === 0 ? (
        <p className="muted">No credentials yet.</p>
      ) : (
        <table className="data-table fitted">
          <thead>
            <tr>
              <th className="col-name">Name</th>
              <th className="col-type">Type</th>
              <th>Details</th>
              <th className="col-count">Used by</th>
              <th className={credentialRowActions.length > 0 ? 'col-actions-three' : 'col-actions'} />
            </tr>
          </thead>
          <tbody>
            {credentials.map((c) => (
              <tr key={c.id}>
                <FullTextCell text={c.label} />
                <td>{KIND_LABEL[c.kind]}</td>
                <FullTextCell className="mono" text={credentialDetails(c)} />
                <td>{c.usageCount}</td>
                <td className="actions">
                  {credentialRowActions.map((Action, i) => (
                    <Action key={i} credential={c} />
                  ))}
                  <button type="button" className="button small ghost" onClick={() => setForm({ existing: c })}>
                    Edit
                  </button>
                  <button type="button" className="button small ghost" onClick={() => void remove(c)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}

export function importReportText(r: ImportReport): string[] {
  const parts: string[] = [];
  const add = (n: number, one: string) => n > 0 && parts.push(`${n} ${one}${n === 1 ? '' : 's'}`);
  add(r.groupsCreated, 'group');
  add(r.hostsCreated, 'host');
  add(r.credentialsCreated, 'credential');
  add(r.knownHostsAdded, 'known host key');
  const lines = ['Import finished.', parts.length ? `Added ${parts.join(', ')}.` : 'Nothing new was added.'];
  if (r.skipped.length) lines.push(`Skipped or left out (${r.skipped.length}):`, ...r.skipped);
  return lines;
}

// A finished import reads as a success, or as information when something
// was skipped: it is never an error, whatever it left out.
export function ImportReportBox({ report }: { report: ImportReport }) {
  const lines = importReportText(report);
  const head = lines.slice(0, lines.length - report.skipped.length);
  return (
    <div className={`alert ${report.skipped.length > 0 ? 'info' : 'success'} import-report`} role="status">
      {head.map((l, i) => (
        <div key={i}>{l}</div>
      ))}
      {report.skipped.length > 0 && (
        <ul className="import-skipped">
          {report.skipped.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function KnownHostsPage() {
  const known = useStore(coreDataStore, (s) => s.knownHosts);
  const [report, setReport] = useState<ImportReport | null>(null);
  useEffect(() => void refreshKnownHosts(), []);

  async function importFile() {
    try {
      setReport(await settingsApi.importKnownHosts(null));
      await refreshKnownHosts();
    } catch (e) {
      toast.error(`Import failed: ${errorMessage(e)}`);
    }
  }

  async function forget(k: { id: string; keyType: string; hostPattern: string }) {
    const ok = await confirmDialog({
      title: 'Forget host key?',
      message: `Forget the ${k.keyType} key for ${k.hostPattern}? The next connection will ask you to verify the key again.`,
      confirm: 'Forget key',
      danger: true,
    });
    if (!ok) return;
    try {
      await settingsApi.deleteKnownHost(k.id);
      await refreshKnownHosts();
    } catch (e) {
      toast.error(`Could not delete the key: ${errorMessage(e)}`);
    }
  }

  return (
    <>
      <h3>Known hosts</h3>
      <p className="muted">Host keys you have trusted. Every connection is checked against this list.</p>
      <div>
        <button type="button" className="button" onClick={() => void importFile()}>
          Import ~/.ssh/known_hosts
        </button>
      </div>
      {report && <ImportReportBox report={report} />}
      {known.length === 0 ? (
        <p className="muted">No trusted host keys yet.</p>
      ) : (
        <table className="data-table fitted">
          <thead>
            <tr>
              <th className="col-host">Host</th>
              <th className="col-key-type">Key type</th>
              <th>Fingerprint</th>
              <th className="col-source">Source</th>
              <th className="col-actions-one" />
            </tr>
          </thead>
          <tbody>
            {known.map((k) => (
              <tr key={k.id}>
                <FullTextCell className="mono" text={k.hostPattern} />
                <FullTextCell className="mono" text={k.keyType} />
                <FullTextCell className="mono selectable" text={k.fingerprint} shown={shortFingerprint(k.fingerprint)} />
                <FullTextCell text={k.source} />
                <td className="actions">
                  <button type="button" className="button small ghost" onClick={() => void forget(k)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}

type PasswordMode = 'change' | 'set' | 'off';

export function newPasswordError(next: string, confirm: string): string | null {
  if (next.length < 8) return 'The new password must be at least 8 characters.';
  if (next !== confirm) return 'The new passwords do not match.';
  return null;
}

export function SecurityPage() {
  const vault = useStore(coreDataStore, (s) => s.vault);
  const settings = useStore(coreDataStore, (s) => s.settings);
  const linux = env().os === 'linux';
  const account = linux ? 'system keyring' : 'Windows account';
  const passwordSet = vault?.state === 'unlocked' && vault.passwordSet;
  const [keystore, setKeystore] = useState<KeystoreInfo | null>(null);
  const [mode, setMode] = useState<PasswordMode | null>(null);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    vaultApi.vaultKeystore().then(setKeystore, () => undefined);
  }, [vault]);

  function open(m: PasswordMode) {
    setMode(m);
    setCurrent('');
    setNext('');
    setConfirm('');
    setError(null);
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!mode) return;
    if (mode !== 'off') {
      const problem = newPasswordError(next, confirm);
      if (problem) {
        setError(problem);
        return;
      }
    }
    try {
      setVault(await vaultApi.vaultSetPassword(mode === 'set' ? null : current, mode === 'off' ? null : next));
      toast.success(
        mode === 'off' ? `App password turned off; your ${account} now protects the vault.` : mode === 'set' ? 'App password set.' : 'App password changed.',
      );
      setMode(null);
    } catch (err) {
      setError(isApiError(err) && err.code === 'wrongPassword' ? 'The current password is not correct.' : errorMessage(err));
    }
  }

  const autoLock = settings?.autoLockMinutes ?? null;
  const choices = [5, 15, 30, 60];
  if (autoLock !== null && !choices.includes(autoLock)) choices.push(autoLock);

  return (
    <>
      <h3>Security</h3>
      <section className="section">
        <h4 className="section-title">App password</h4>
        <p>{passwordSet ? 'On. The vault key is protected by your app password.' : `Off. Your ${account} protects the vault key.`}</p>
        {!mode && (
          <div className="toolbar">
            {passwordSet ? (
              <>
                <button type="button" className="button" onClick={() => open('change')}>
                  Change app password
                </button>
                <button type="button" className="button" disabled={keystore?.available === false} onClick={() => open('off')}>
                  Turn off app password
                </button>
                {keystore?.available === false && <span className="field-hint">{keystore.reason}</span>}
              </>
            ) : (
              <button type="button" className="button" onClick={() => open('set')}>
                Set an app password
              </button>
            )}
          </div>
        )}
        {mode && (
          <form className="inline-form" onSubmit={submit}>
            {mode !== 'set' && (
              <label className="field">
                <span className="field-label">Current password</span>
                <input type="password" autoFocus value={current} onChange={(e) => setCurrent(e.target.value)} />
              </label>
            )}
            {mode !== 'off' && (
              <>
                <label className="field">
                  <span className="field-label">New password</span>
                  <input type="password" autoFocus={mode === 'set'} value={next} onChange={(e) => setNext(e.target.value)} />
                  <span className="field-hint">At least 8 characters.</span>
                </label>
                <label className="field">
                  <span className="field-label">Confirm new password</span>
                  <input type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
                </label>
              </>
            )}
            {mode === 'off' && (
              <div className="alert warning">
                {linux
                  ? `Anyone who can sign in to your ${account} will be able to open the vault.`
                  : 'Anyone who can sign in to your Windows account will be able to open the vault. Windows Hello unlock, if on, is turned off too.'}
              </div>
            )}
            {error && <div className="alert" role="alert">{error}</div>}
            <div className="toolbar end">
              <button type="button" className="button" onClick={() => setMode(null)}>
                Cancel
              </button>
              <button type="submit" className={mode === 'off' ? 'button danger' : 'button primary'}>
                {mode === 'off' ? 'Turn off password' : 'Save password'}
              </button>
            </div>
          </form>
        )}
      </section>
      <section className="section">
        <h4 className="section-title">Locking</h4>
        {settings ? (
          <>
            <label className="field">
              <span className="field-label" title="Locks the app after this many minutes with no activity. Off never locks on its own.">
                Auto-lock after inactivity
              </span>
              <select
                value={autoLock === null ? '' : String(autoLock)}
                onChange={(e) => void saveSettings({ autoLockMinutes: e.target.value === '' ? null : Number(e.target.value) }).catch(() => undefined)}
              >
                <option value="">Off</option>
                {choices.map((n) => (
                  <option key={n} value={n}>{`${n} minutes`}</option>
                ))}
              </select>
            </label>
            <label className="check">
              <input type="checkbox" checked={settings.lockOnOsLock === true} onChange={(e) => void saveSettings({ lockOnOsLock: e.target.checked }).catch(() => undefined)} />
              {linux ? 'Lock when the computer locks or sleeps' : 'Lock when Windows locks or sleeps'}
            </label>
            <label className="check">
              <input type="checkbox" checked={settings.keepSessionsOnLock === true} onChange={(e) => void saveSettings({ keepSessionsOnLock: e.target.checked }).catch(() => undefined)} />
              <span className="check-text">
                Keep sessions connected while locked
                <span className="field-hint">
                  Off disconnects every session when the app locks, and also stops port forwards and cancels running fleet and update runs. Terminal content is hidden either
                  way.
                </span>
              </span>
            </label>
          </>
        ) : (
          <p className="muted">Loading…</p>
        )}
        <div className="toolbar">
          <button type="button" className="button" onClick={() => void lockNow()}>
            Lock now
          </button>
          <span className="field-hint">Shortcut: Ctrl+L (Ctrl+Shift+L inside a terminal)</span>
        </div>
      </section>
    </>
  );
}

export function AboutPage() {
  const info = env();
  return (
    <>
      <h3>About</h3>
      <p>Qorvane — SSH client and host manager.</p>
      <dl className="summary">
        <dt>Version</dt>
        <dd>{info.version}</dd>
        <dt>Platform</dt>
        <dd>{info.displayServer ? `${info.os} (${info.displayServer})` : info.os}</dd>
        <dt>Window</dt>
        <dd>{info.windowLabel}</dd>
      </dl>
      <p className="muted">Credentials never leave this computer. No usage data, no cloud sync.</p>
    </>
  );
}

function Settings({ page }: { page: string }) {
  const settings = useStore(coreDataStore, (s) => s.settings);
  const pages = listSettingsPages();
  const current = pages.find((p) => p.id === page) ?? pages[0]!;
  const sections = [...new Set(pages.map((p) => p.section))];
  const tabs = pages.filter((p) => p.section === current.section);
  const Page = current.view;

  useEffect(() => {
    api.getSettings().then(setSettings, () => undefined);
  }, [page]);

  return (
    <Modal title="Settings" onClose={() => openSettings(null)} size="wide" className="settings-modal">
      <div className="settings">
        <nav className="settings-nav" aria-label="Settings sections">
          {sections.map((s) => {
            const first = pages.find((p) => p.section === s)!;
            return (
              <button key={s} type="button" title={first.tooltip} aria-current={s === current.section ? 'page' : undefined} onClick={() => openSettings(first.id)}>
                {s}
              </button>
            );
          })}
        </nav>
        <div className="settings-page">
          {tabs.length > 1 && (
            <div className="tabs" role="tablist">
              {tabs.map((t) => (
                <button key={t.id} type="button" role="tab" aria-selected={t.id === current.id} onClick={() => openSettings(t.id)}>
                  {t.tab}
                </button>
              ))}
            </div>
          )}
          {settings ? <Page /> : <p className="muted">Loading…</p>}
        </div>
      </div>
    </Modal>
  );
}

export function SettingsHost() {
  const page = useStore(uiStore, (s) => s.settings);
  return page ? <Settings page={page} /> : null;
}
