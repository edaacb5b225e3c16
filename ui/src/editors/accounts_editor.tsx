// The accounts of a host or group. Each change is saved at once and the
// account list reloaded, independent of the surrounding dialog's own save.

import { type KeyboardEvent, useMemo, useState } from 'react';

import { editorsApi } from './api';
import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { AccountRole, CredentialRecord, NodeRef } from '../base/api/types';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { accountsStore, reloadAccounts } from '../base/accounts';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { buildTreeIndex, hostAccounts, isAdminLogin } from '../tree';
import { checkAccount, KIND_WORDS, type AccountFormErrors } from './validation';

interface Form {
  id: string | null;
  label: string;
  username: string;
  credentialId: string | null;
  role: AccountRole;
}

export function credentialText(id: string | null, credentials: CredentialRecord[]): string {
  if (!id) return 'No credential (agent keys, then a password prompt)';
  return credentials.find((c) => c.id === id)?.label ?? 'Missing credential';
}

export function AccountsEditor({ owner }: { owner: NodeRef }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const accounts = useStore(accountsStore, (s) => s.list);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const [form, setForm] = useState<Form | null>(null);
  const [errors, setErrors] = useState<AccountFormErrors & { form?: string }>({});
  const [saving, setSaving] = useState(false);

  const host = owner.kind === 'host' ? index.hosts.get(owner.id) : undefined;
  const groupName = owner.kind === 'group' ? index.groups.get(owner.id)?.name ?? '' : '';
  const ownerName = host ? host.name : `the group ${groupName}`;
  const entries = host
    ? hostAccounts(index, host, accounts)
    : accounts
        .filter((a) => a.owner.kind === 'group' && a.owner.id === owner.id)
        .sort((a, b) => a.sortOrder - b.sortOrder || a.label.localeCompare(b.label))
        .map((a) => ({ ...a, fromGroupId: null, replacesInherited: false }));
  const own = entries.filter((e) => e.id !== null && e.fromGroupId === null);
  const inheritedRows = entries.filter((e) => e.fromGroupId !== null);

  async function save() {
    if (!form || saving) return;
    const found = checkAccount(form.label, form.username);
    setErrors(found);
    if (found.label || found.username) return;
    setSaving(true);
    const input = { owner, label: form.label.trim(), username: form.username.trim(), credentialId: form.credentialId, role: form.role };
    try {
      if (form.id) await editorsApi.updateAccount(form.id, input);
      else await editorsApi.createAccount(input);
      await reloadAccounts();
      toast.success(form.id ? `Saved the account ${input.label}.` : `Added the account ${input.label}.`);
      setForm(null);
    } catch (error) {
      if (isApiError(error) && error.code === 'invalidInput') setErrors({ form: formMessage(error.message) });
      else toast.error(`Could not save the account: ${errorMessage(error)}`);
    } finally {
      setSaving(false);
    }
  }

  async function remove(entry: { id: string | null; label: string; username: string }) {
    if (!entry.id) return;
    const ok = await confirmDialog({
      title: 'Delete account?',
      message: `Delete the account "${entry.label}" (${entry.username}) from ${ownerName}? Port forwards, sync pairs and monitoring that use it go back to the default account. Open sessions stay connected.`,
      confirm: 'Delete account',
      danger: true,
    });
    if (!ok) return;
    try {
      await editorsApi.deleteAccount(entry.id);
      await reloadAccounts();
    } catch (error) {
      toast.error(`Could not delete the account: ${errorMessage(error)}`);
    }
  }

  function formKeys(event: KeyboardEvent) {
    if (event.key === 'Enter' && event.target instanceof HTMLInputElement) {
      event.preventDefault();
      void save();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setForm(null);
    }
  }

  const defaultEntry = host ? entries[0] : undefined;

  return (
    <div className="section">
      <p className="fine">
        {host
          ? 'Other logins for this host, such as an admin account. Connect as… in the host and tab menus picks one; double-click uses the default account.'
          : 'Accounts every host in this group (and its subgroups) can connect with. A host can replace one with its own account of the same label.'}{' '}
        Changes here are saved straight away.
      </p>
      <table className="data-table">
        <thead>
          <tr>
            <th>Label</th>
            <th>Username</th>
            <th>Credential</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {defaultEntry && (
            <tr>
              <td>Default</td>
              <td className="mono">{defaultEntry.username || 'asked when connecting'}</td>
              <td>{credentialText(defaultEntry.credentialId, credentials)}</td>
              <td className="actions muted">Set under Connection and Authentication</td>
            </tr>
          )}
          {own.map((a) => (
            <tr key={a.id}>
              <td>
                {a.label} {isAdminLogin(a) && <span className="chip danger">admin</span>}{' '}
                {a.replacesInherited && <span className="chip">Replaces the inherited account</span>}
              </td>
              <td className="mono">{a.username}</td>
              <td>{credentialText(a.credentialId, credentials)}</td>
              <td className="actions">
                <button
                  type="button"
                  className="button small ghost"
                  onClick={() => {
                    setErrors({});
                    setForm({ id: a.id, label: a.label, username: a.username, credentialId: a.credentialId, role: a.role });
                  }}
                >
                  Edit
                </button>
                <button type="button" className="button small ghost" aria-label={`Delete ${a.label}`} onClick={() => void remove(a)}>
                  Delete
                </button>
              </td>
            </tr>
          ))}
          {inheritedRows.map((a) => (
            <tr key={a.id} className="muted">
              <td>
                {a.label} {isAdminLogin(a) && <span className="chip danger">admin</span>}
                <div className="fine">From the group {index.groups.get(a.fromGroupId!)?.name}</div>
              </td>
              <td className="mono">{a.username}</td>
              <td>{credentialText(a.credentialId, credentials)}</td>
              <td className="actions">
                <button
                  type="button"
                  className="button small ghost"
                  onClick={() => {
                    setErrors({});
                    setForm({ id: null, label: a.label, username: a.username, credentialId: a.credentialId, role: a.role });
                  }}
                >
                  Replace here
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {own.length === 0 && inheritedRows.length === 0 && <p className="muted">No other accounts yet.</p>}
      {form ? (
        <div className="inline-form" onKeyDown={formKeys}>
          <div className="field-row">
            <label className="field">
              <span className="field-label">Label</span>
              <input type="text" autoFocus placeholder="e.g. admin" value={form.label} onChange={(e) => setForm({ ...form, label: e.target.value })} aria-invalid={!!errors.label || undefined} />
              {errors.label && <span className="field-error">{errors.label}</span>}
            </label>
            <label className="field">
              <span className="field-label">Username</span>
              <input type="text" placeholder="e.g. root" value={form.username} onChange={(e) => setForm({ ...form, username: e.target.value })} aria-invalid={!!errors.username || undefined} />
              {errors.username && <span className="field-error">{errors.username}</span>}
            </label>
          </div>
          <label className="field">
            <span className="field-label">Credential</span>
            <select value={form.credentialId ?? ''} onChange={(e) => setForm({ ...form, credentialId: e.target.value || null })}>
              <option value="">None (agent keys, then a password prompt)</option>
              {credentials.map((c) => (
                <option key={c.id} value={c.id}>{`${c.label} (${KIND_WORDS[c.kind]})`}</option>
              ))}
            </select>
            <span className="field-hint">Credentials are managed in Settings › Credentials.</span>
          </label>
          <label className="field">
            <span className="field-label">Role</span>
            <select value={form.role} onChange={(e) => setForm({ ...form, role: e.target.value as AccountRole })}>
              <option value="user">User</option>
              <option value="admin">Admin (sudo or root): its tabs are marked with a warning colour</option>
            </select>
          </label>
          {errors.form && <div className="alert" role="alert">{errors.form}</div>}
          <div className="toolbar end">
            <button type="button" className="button" onClick={() => setForm(null)}>
              Cancel
            </button>
            <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
              {form.id ? 'Save account' : 'Add account'}
            </button>
          </div>
        </div>
      ) : (
        <div>
          <button
            type="button"
            className="button"
            onClick={() => {
              setErrors({});
              setForm({ id: null, label: '', username: '', credentialId: null, role: 'user' });
            }}
          >
            Add account
          </button>
        </div>
      )}
    </div>
  );
}
