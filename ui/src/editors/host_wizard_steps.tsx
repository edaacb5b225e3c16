// The host wizard's steps: the connection, the login, the host's place in
// the tree, its options, and the test with the trust of its host key.

import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import type { HostTestOffer } from '../base/main_view_slots';
import { useStore } from '../base/store';
import { NoteEditor } from '../notes';
import { groupPath, type TreeIndex } from '../tree';
import { CredentialEditor } from './credential_editor';
import { ColourSwatches, TagsField } from './fields';
import type { TestConnectionResult } from './types';
import { type ConnectionErrors, digitsOnly, type HostForm, KIND_WORDS } from './validation';

// A value the host takes from a group, with that group's name.
export interface Source {
  value: string;
  groupName: string;
}

export interface InheritedSources {
  username: Source | null;
  credential: Source | null;
  jumpHost: Source | null;
  profile: Source | null;
}

export interface StepProps {
  form: HostForm;
  setForm(change: Partial<HostForm>): void;
  from: InheritedSources;
}

export function ConnectionStep({ form, setForm, from, errors }: StepProps & { errors: ConnectionErrors }) {
  const usernameFrom = from.username;
  return (
    <div className="section" key="connection">
      <div className="field-row">
        <label className="field">
          <span className="field-label">Display name</span>
          <input type="text" placeholder={form.address.trim() || 'e.g. web-01'} value={form.name} onChange={(e) => setForm({ name: e.target.value })} />
          <span className="field-hint">Defaults to the address.</span>
        </label>
        <label className="field">
          <span className="field-label">Username</span>
          <input
            type="text"
            placeholder={usernameFrom ? `${usernameFrom.value} (inherited from ${usernameFrom.groupName})` : 'e.g. root'}
            value={form.username}
            onChange={(e) => setForm({ username: e.target.value })}
          />
          {usernameFrom && <span className="field-hint">Leave empty to inherit from the group.</span>}
        </label>
      </div>
      <div className="field-row address-row">
        <label className="field">
          <span className="field-label">Address</span>
          <input type="text" placeholder="host name or IP address" value={form.address} onChange={(e) => setForm({ address: e.target.value })} aria-invalid={!!errors.address || undefined} />
          {errors.address && <span className="field-error">{errors.address}</span>}
        </label>
        <label className="field">
          <span className="field-label">Port</span>
          <input type="text" inputMode="numeric" value={form.port} onChange={(e) => setForm({ port: digitsOnly(e.target.value) })} aria-invalid={!!errors.port || undefined} />
          {errors.port && <span className="field-error">{errors.port}</span>}
        </label>
      </div>
    </div>
  );
}

export function AuthStep({ form, setForm, from, authError }: StepProps & { authError: string | null }) {
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const credentialLabel = (id: string | null) => credentials.find((c) => c.id === id)?.label;
  const credentialFrom = from.credential;
  return (
    <div className="section" key="auth">
      <div className="choice-cards">
        <label className={form.authMode === 'inherit' ? 'radio-card selected' : 'radio-card'}>
          <input type="radio" name="auth-mode" checked={form.authMode === 'inherit'} onChange={() => setForm({ authMode: 'inherit' })} />
          <span className="radio-card-title">Inherit from group</span>
          <span className="radio-card-text">
            {credentialFrom
              ? `Uses "${credentialLabel(credentialFrom.value) ?? 'unknown'}" from ${credentialFrom.groupName}.`
              : 'No group credential: you will be asked for a password when connecting.'}
          </span>
        </label>
        <label className={form.authMode === 'saved' ? 'radio-card selected' : 'radio-card'}>
          <input type="radio" name="auth-mode" checked={form.authMode === 'saved'} onChange={() => setForm({ authMode: 'saved' })} />
          <span className="radio-card-title">Use a saved credential</span>
          <span className="radio-card-text">
            <select
              aria-label="Saved credential"
              value={form.credentialId ?? ''}
              onChange={(e) => setForm({ authMode: 'saved', credentialId: e.target.value || null })}
            >
              <option value="">Choose…</option>
              {credentials.map((c) => (
                <option key={c.id} value={c.id}>
                  {`${c.label} (${KIND_WORDS[c.kind]})${c.keySummary ? ` · ${c.keySummary.slice(0, 28)}…` : ''}`}
                </option>
              ))}
            </select>
          </span>
        </label>
        <label className={form.authMode === 'new' ? 'radio-card selected' : 'radio-card'}>
          <input type="radio" name="auth-mode" checked={form.authMode === 'new'} onChange={() => setForm({ authMode: 'new' })} />
          <span className="radio-card-title">Create a new credential</span>
          <span className="radio-card-text">Password, private key, key file on disk, or the SSH agent.</span>
        </label>
      </div>
      {form.authMode === 'new' && <CredentialEditor draft={form.draft} onChange={(draft) => setForm({ draft })} error={authError} />}
      {form.authMode !== 'new' && authError && <span className="field-error" role="alert">{authError}</span>}
    </div>
  );
}

export function OrganisationStep({ form, setForm, index }: StepProps & { index: TreeIndex }) {
  const groups = [...index.groups.values()].map((g) => ({ id: g.id, path: groupPath(index, g.id) })).sort((a, b) => a.path.localeCompare(b.path));
  const allTags = [...new Set([...index.hosts.values()].flatMap((h) => (Array.isArray(h.tags) ? (h.tags as string[]) : [])))].sort();
  return (
    <div className="section" key="organisation">
      <label className="field">
        <span className="field-label">Group</span>
        <select value={form.groupId ?? ''} onChange={(e) => setForm({ groupId: e.target.value || null })}>
          <option value="">(top level)</option>
          {groups.map((g) => (
            <option key={g.id} value={g.id}>
              {g.path}
            </option>
          ))}
        </select>
      </label>
      <div className="field">
        <span className="field-label">Tags</span>
        <TagsField tags={form.tags} onChange={(tags) => setForm({ tags })} suggestions={allTags} />
      </div>
      <div className="field">
        <span className="field-label">Colour</span>
        <ColourSwatches value={form.color} onChange={(color) => setForm({ color })} />
      </div>
    </div>
  );
}

export function OptionsStep({ form, setForm, from, index, host }: StepProps & { index: TreeIndex; host: Host | undefined }) {
  const profiles = useStore(coreDataStore, (s) => s.profiles);
  const otherHosts = [...index.hosts.values()].filter((h) => h.id !== host?.id).sort((a, b) => a.name.localeCompare(b.name));
  const defaultProfile = profiles.find((p) => p.isDefault);
  const jumpFrom = from.jumpHost;
  const profileFrom = from.profile;
  return (
    <div className="section" key="options">
      <div className="field-row">
        <label className="field">
          <span className="field-label">Jump host</span>
          <select value={form.jumpHostId ?? ''} onChange={(e) => setForm({ jumpHostId: e.target.value || null })}>
            <option value="">{jumpFrom ? `Inherited: ${index.hosts.get(jumpFrom.value)?.name ?? 'unknown'} (from ${jumpFrom.groupName})` : 'None (direct connection)'}</option>
            {otherHosts.map((h) => (
              <option key={h.id} value={h.id}>{`${h.name} (${h.address})`}</option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Terminal profile</span>
          <select value={form.profileId ?? ''} onChange={(e) => setForm({ profileId: e.target.value || null })}>
            <option value="">
              {profileFrom
                ? `Inherited: ${profiles.find((p) => p.id === profileFrom.value)?.name ?? 'unknown'} (from ${profileFrom.groupName})`
                : `Default profile (${defaultProfile?.name ?? ''})`}
            </option>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.isDefault ? `${p.name} (default)` : p.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="field">
        <span className="field-label">Start directory</span>
        <input type="text" placeholder="e.g. /var/www (optional)" value={form.startDirectory} onChange={(e) => setForm({ startDirectory: e.target.value })} />
      </label>
      <div className="field">
        <span className="field-label">Service links</span>
        {form.serviceLinks.map((link, i) => (
          <div className="link-row" key={i}>
            <input type="text" aria-label="Label" placeholder="Label" value={link.label} onChange={(e) => setForm({ serviceLinks: form.serviceLinks.map((l, j) => (j === i ? { ...l, label: e.target.value } : l)) })} />
            <input type="text" aria-label="URL" placeholder="https://…" value={link.url} onChange={(e) => setForm({ serviceLinks: form.serviceLinks.map((l, j) => (j === i ? { ...l, url: e.target.value } : l)) })} />
            <button type="button" className="icon-button" aria-label="Remove service link" onClick={() => setForm({ serviceLinks: form.serviceLinks.filter((_, j) => j !== i) })}>
              ×
            </button>
          </div>
        ))}
        <div>
          <button type="button" className="button small" onClick={() => setForm({ serviceLinks: [...form.serviceLinks, { label: '', url: '' }] })}>
            Add service link
          </button>
        </div>
        <span className="field-hint">Web apps deployed on this host; they open in your browser after a confirmation.</span>
      </div>
      <NoteEditor value={form.notes} onChange={(notes) => setForm({ notes })} rows={6} />
    </div>
  );
}

export interface TestStepProps extends StepProps {
  testing: boolean;
  runTest(): void;
  test: TestConnectionResult | null;
  // The key offer below a passed test, when it applies, and its box.
  offer: HostTestOffer | null;
  offerStart: boolean | null;
  offerTicked: boolean;
  setInstallKey(ticked: boolean): void;
}

export function TestStep({ form, from, testing, runTest, test, offer, offerStart, offerTicked, setInstallKey }: TestStepProps) {
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const credentialLabel = (id: string | null) => credentials.find((c) => c.id === id)?.label;
  const usernameFrom = from.username;
  const credentialFrom = from.credential;
  return (
    <div className="section" key="test">
      <dl className="summary">
        <dt>Host</dt>
        <dd className="mono">{form.address.trim() ? `${form.address.trim()}:${form.port}` : '—'}</dd>
        <dt>Username</dt>
        <dd>{form.username.trim() || usernameFrom?.value || '(asked when connecting)'}</dd>
        <dt>Authentication</dt>
        <dd>
          {form.authMode === 'inherit'
            ? credentialFrom
              ? `${credentialLabel(credentialFrom.value) ?? 'unknown'} (inherited from ${credentialFrom.groupName})`
              : 'Password prompt'
            : form.authMode === 'saved'
              ? (credentialLabel(form.credentialId) ?? 'Not chosen')
              : `New ${KIND_WORDS[form.draft.kind]} credential`}
        </dd>
      </dl>
      <p className="fine">Testing connects once, shows the server's host key for you to trust, and signs in. Any prompts appear on top of this dialog.</p>
      <div>
        <button type="button" className="button" disabled={testing} onClick={runTest}>
          {testing ? `Connecting to ${form.address.trim()}…` : 'Test connection'}
        </button>
      </div>
      {test &&
        (test.ok ? (
          <div className="alert success" role="status">
            <strong>Connection succeeded</strong>
            <dl className="prompt-grid">
              {test.hostKeyType && (
                <>
                  <dt>Host key</dt>
                  <dd>{test.hostKeyType}</dd>
                </>
              )}
              {test.fingerprint && (
                <>
                  <dt>Fingerprint</dt>
                  <dd className="mono selectable">{test.fingerprint}</dd>
                </>
              )}
              {test.serverVersion && (
                <>
                  <dt>Server</dt>
                  <dd>{test.serverVersion}</dd>
                </>
              )}
            </dl>
            {offer && offerStart !== null && <offer.view checked={offerTicked} onChange={setInstallKey} />}
          </div>
        ) : (
          <div className="alert" role="alert">
            Connection failed. {test.error}
          </div>
        ))}
    </div>
  );
}
