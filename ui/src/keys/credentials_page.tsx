// The Credentials page of the settings: the stored passwords and keys, with
// "Generate SSH key…" beside "Add credential" and the "Key…" menu on each row.

import { useEffect, useState } from 'react';

import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { CredentialRecord } from '../base/api/types';
import { coreDataStore, refreshCredentials } from '../base/core_data';
import { useStore } from '../base/store';
import { confirmThenRun } from '../base/ui/dialogs';
import { FullTextCell } from '../base/ui/full_text_cell';
import { toast } from '../base/ui/toasts';
import { CredentialEditor, draftSecret, editorsApi, emptyDraft, KIND_WORDS, type CredentialDraft } from '../editors';
import { GenerateKeyButton, KeyMenuButton } from './key_menu';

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

  function remove(c: CredentialRecord) {
    const ask = { title: 'Delete credential?', message: deleteCredentialText(c.label, c.usageCount), confirm: 'Delete credential', danger: true };
    const step = async () => {
      await editorsApi.deleteCredential(c.id);
      await refreshCredentials();
    };
    return confirmThenRun(ask, step, 'Could not delete the credential');
  }

  return (
    <>
      <h3>Credentials</h3>
      <p className="muted">Saved once, linked from many hosts. Secrets stay in the encrypted vault and are never shown here.</p>
      <div>
        <button type="button" className="button" onClick={() => setForm({ existing: null })}>
          Add credential
        </button>
        <GenerateKeyButton />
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
              <th className="col-actions-three" />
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
                  <KeyMenuButton credential={c} />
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
