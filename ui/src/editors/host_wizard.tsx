// The host wizard: adds a host in steps with a connection test, or edits
// one in freely chosen sections. A credential made for the test is created
// once, updated when its form changes, and deleted again when the wizard
// closes without a saved host.

import { useEffect, useMemo, useRef, useState } from 'react';

import { editorsApi } from './api';
import { env } from '../base/api/env';
import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { Host } from '../base/api/types';
import type { CredentialSecretInput, EffectiveHost, TestConnectionResult } from './types';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { hostTestOffer, nodeEditorSections } from '../base/main_view_slots';
import { openWizard, uiStore, type WizardRequest } from '../base/ui_store';
import { NoteEditor } from '../notes';
import { buildTreeIndex, groupPath, inherited, parentOfHost, type TreeIndex } from '../tree';
import { AccountsEditor } from './accounts_editor';
import { CredentialEditor } from './credential_editor';
import { ColourSwatches, TagsField } from './fields';
import {
  type ConnectionErrors,
  checkConnection,
  digitsOnly,
  dropEditedErrors,
  draftSecret,
  type HostForm,
  keyToCheck,
  hostFormFrom,
  hostInput,
  KIND_WORDS,
  newHostForm,
} from './validation';

const ADD_STEPS = ['Connection', 'Authentication', 'Organisation', 'Options', 'Test & trust'];
const EDIT_STEPS = ['Connection', 'Authentication', 'Organisation', 'Options', 'Test & trust', 'Accounts'];
const OPTIONAL = new Set([2, 3]);

interface Source {
  value: string;
  groupName: string;
}

// Inherited values: the engine's resolution when editing an unchanged
// group, else the chain of the form's group.
function inheritedValue(
  index: TreeIndex,
  form: HostForm,
  host: Host | undefined,
  effective: EffectiveHost | null,
  key: 'username' | 'credentialId' | 'jumpHostId' | 'profileId',
): Source | null {
  if (host && effective && parentOfHost(index, host) === form.groupId) {
    const from = effective[`${key === 'credentialId' ? 'credential' : key === 'jumpHostId' ? 'jumpHost' : key === 'profileId' ? 'profile' : 'username'}From`];
    const value = effective[key];
    if (typeof from === 'string' && typeof value === 'string') return { value, groupName: index.groups.get(from)?.name ?? '' };
  }
  const found = inherited(index, form.groupId, key);
  return found ? { value: found.value, groupName: index.groups.get(found.groupId)?.name ?? '' } : null;
}

interface MadeCredential {
  id: string;
  label: string;
  secret: string;
}

const AUTH_STEP = 1;

function Wizard({ request }: { request: WizardRequest }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const profiles = useStore(coreDataStore, (s) => s.profiles);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const host = request.mode === 'edit' ? index.hosts.get(request.hostId) : undefined;
  const editing = request.mode === 'edit';
  const [form, setFormState] = useState<HostForm>(() => (host ? hostFormFrom(host) : newHostForm(request.mode === 'add' ? request.groupId : null)));
  const [step, setStep] = useState(0);
  const [visited, setVisited] = useState<Set<number>>(new Set([0]));
  const [errors, setErrors] = useState<ConnectionErrors>({});
  const [authError, setAuthError] = useState<string | null>(null);
  const [topError, setTopError] = useState<string | null>(null);
  const [effective, setEffective] = useState<EffectiveHost | null>(null);
  const [test, setTest] = useState<TestConnectionResult | null>(null);
  const [testedWith, setTestedWith] = useState<string | null>(null);
  // The key offer's box: null until the user ticks or unticks it.
  const [installKey, setInstallKey] = useState<boolean | null>(null);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const made = useRef<MadeCredential | null>(null);
  const saved = useRef(false);

  useEffect(() => {
    if (request.mode === 'edit') editorsApi.getEffectiveHost(request.hostId).then(setEffective, () => undefined);
    return () => {
      // A credential made only for testing goes when the wizard closes unsaved.
      const orphan = made.current;
      if (orphan && !saved.current) void editorsApi.deleteCredential(orphan.id).catch(() => undefined);
    };
  }, [request]);

  const setForm = (change: Partial<HostForm>) => {
    setFormState((f) => ({ ...f, ...change }));
    setErrors((e) => dropEditedErrors(e, change));
    if ('draft' in change || 'authMode' in change || 'credentialId' in change) setAuthError(null);
    setTest(null);
  };
  const close = () => openWizard(null);
  const steps = editing ? [...EDIT_STEPS, ...nodeEditorSections.map((x) => x.hostStep)] : ADD_STEPS;
  const usernameFrom = inheritedValue(index, form, host, effective, 'username');
  const credentialFrom = inheritedValue(index, form, host, effective, 'credentialId');
  const jumpFrom = inheritedValue(index, form, host, effective, 'jumpHostId');
  const profileFrom = inheritedValue(index, form, host, effective, 'profileId');

  // The key offer, for a new host whose tested login used a stored password
  // or asked for one.
  const offer = hostTestOffer.current;
  const offerStart = !editing && test?.ok && offer ? offer.initial(testedWith) : null;
  const offerTicked = offerStart !== null && (installKey ?? offerStart);

  function checkFirst(): boolean {
    const found = checkConnection(form);
    setErrors(found);
    if (found.address || found.port) {
      setStep(0);
      return false;
    }
    if (!form.name.trim()) setFormState((f) => ({ ...f, name: f.address.trim() }));
    return true;
  }

  const [checkingKey, setCheckingKey] = useState(false);

  function goTo(next: number) {
    if (step === 0 && next > 0 && !checkFirst()) return;
    if (step === AUTH_STEP && next > AUTH_STEP && keyToCheck(form)) {
      void leaveWithCheckedKey(next);
      return;
    }
    setStep(next);
    setVisited((v) => new Set(v).add(next));
  }

  // A key typed or chosen here is read by the engine before the wizard moves
  // on, so a key it cannot use is refused on this step with its own words,
  // not at the end. The credential made for it is the wizard's own, reused
  // by the test and the save, and deleted if the wizard closes unsaved.
  async function leaveWithCheckedKey(next: number) {
    setCheckingKey(true);
    try {
      const id = await resolveCredential();
      if (id === undefined) return;
      setStep(next);
      setVisited((v) => new Set(v).add(next));
    } catch (error) {
      toast.error(`Could not check the key: ${errorMessage(error)}`);
    } finally {
      setCheckingKey(false);
    }
  }

  // The credential id the host uses, creating or updating the wizard's own.
  async function resolveCredential(): Promise<string | null | undefined> {
    if (form.authMode === 'inherit') return null;
    if (form.authMode === 'saved') {
      if (!form.credentialId) {
        setAuthError('Choose a saved credential, or pick another option.');
        setStep(AUTH_STEP);
        return undefined;
      }
      return form.credentialId;
    }
    const result = draftSecret(form.draft);
    if ('error' in result) {
      setAuthError(result.error);
      setStep(AUTH_STEP);
      return undefined;
    }
    const name = form.name.trim() || form.address.trim();
    const label = form.draft.label.trim() || `${form.username.trim() || usernameFrom?.value || 'login'}@${name}`;
    const secret = JSON.stringify(result.secret);
    const input = { label, secret: result.secret as CredentialSecretInput };
    if (made.current && made.current.label === label && made.current.secret === secret) return made.current.id;
    try {
      const record = made.current ? await editorsApi.updateCredential(made.current.id, input) : await editorsApi.createCredential(input);
      made.current = { id: record.id, label, secret };
      return record.id;
    } catch (error) {
      // The engine's refusal of the key itself belongs on the step where it was typed.
      if (!isApiError(error) || error.code !== 'invalidInput') throw error;
      setAuthError(formMessage(error.message));
      setStep(AUTH_STEP);
      return undefined;
    }
  }

  function failure(error: unknown, prefix: string) {
    if (isApiError(error) && error.code === 'invalidInput') setTopError(formMessage(error.message));
    else toast.error(`${prefix}: ${errorMessage(error)}`);
  }

  async function runTest() {
    if (!checkFirst()) return;
    setAuthError(null);
    setTopError(null);
    setTesting(true);
    try {
      const credentialId = await resolveCredential();
      if (credentialId === undefined) return;
      setTest(await editorsApi.testConnection(hostInput(form, credentialId, host), env().windowLabel));
      setTestedWith(credentialId ?? credentialFrom?.value ?? null);
    } catch (error) {
      failure(error, 'Test failed');
    } finally {
      setTesting(false);
    }
  }

  async function save() {
    if (!checkFirst()) return;
    setAuthError(null);
    setTopError(null);
    setSaving(true);
    try {
      const credentialId = await resolveCredential();
      if (credentialId === undefined) return;
      const input = hostInput(form, credentialId, host);
      const result = host ? await editorsApi.updateHost(host.id, input) : await editorsApi.createHost(input);
      saved.current = true;
      toast.success(host ? `Saved ${result.name}.` : `Added ${result.name}.`);
      close();
      if (offerTicked) offer?.afterSave({ id: result.id, name: result.name });
    } catch (error) {
      failure(error, 'Could not save the host');
    } finally {
      setSaving(false);
    }
  }

  const groups = [...index.groups.values()].map((g) => ({ id: g.id, path: groupPath(index, g.id) })).sort((a, b) => a.path.localeCompare(b.path));
  const allTags = [...new Set([...index.hosts.values()].flatMap((h) => (Array.isArray(h.tags) ? (h.tags as string[]) : [])))].sort();
  const otherHosts = [...index.hosts.values()].filter((h) => h.id !== host?.id).sort((a, b) => a.name.localeCompare(b.name));
  const defaultProfile = profiles.find((p) => p.isDefault);
  const credentialLabel = (id: string | null) => credentials.find((c) => c.id === id)?.label;

  const sections = [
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
    </div>,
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
    </div>,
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
    </div>,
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
    </div>,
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
        <button type="button" className="button" disabled={testing} onClick={() => void runTest()}>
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
    </div>,
    host ? <AccountsEditor key="accounts" owner={{ kind: 'host', id: host.id }} /> : null,
    ...nodeEditorSections.map(({ hostStep, view: Section }) => (host ? <Section key={hostStep} node={{ kind: 'host', id: host.id }} /> : null)),
  ];

  const last = steps.length - 1;
  const footer = editing ? (
    <>
      <button type="button" className="button" onClick={close}>
        Cancel
      </button>
      <button type="button" className="button primary" disabled={saving} title="Saves the changes to this host. Account changes were already saved as you made them." onClick={() => void save()}>
        Save changes
      </button>
    </>
  ) : (
    <>
      <button type="button" className="button" onClick={close}>
        Cancel
      </button>
      <span className="spacer" />
      {step > 0 && (
        <button type="button" className="button" onClick={() => goTo(step - 1)}>
          Back
        </button>
      )}
      {OPTIONAL.has(step) && (
        <button type="button" className="button ghost" onClick={() => goTo(step + 1)}>
          Skip
        </button>
      )}
      {step < last && (
        <button type="button" className="button primary" disabled={checkingKey} aria-busy={checkingKey} onClick={() => goTo(step + 1)}>
          Next
        </button>
      )}
      {step === last && (
        <>
          {/* Once the test has passed, saving is no longer "without testing". */}
          {!test?.ok && (
            <button type="button" className="button" disabled={saving} onClick={() => void save()}>
              Save without testing
            </button>
          )}
          <button type="button" className="button primary" disabled={saving || !test?.ok} title={offerTicked ? offer?.saveTitle : 'Saves the host.'} onClick={() => void save()}>
            Save host
          </button>
        </>
      )}
    </>
  );

  return (
    <Modal title={host ? `Edit ${host.name}` : 'Add host'} onClose={close} size="wide" footer={footer}>
      <ol className="steps">
        {steps.map((name, i) => (
          <li key={name}>
            <button
              type="button"
              className={`step${i === step ? ' current' : visited.has(i) ? ' done' : ''}`}
              aria-current={i === step ? 'step' : undefined}
              onClick={() => goTo(i)}
            >
              {!editing && <span className="step-num">{visited.has(i) && i !== step ? '✓' : i + 1}</span>}
              {name}
              {!editing && OPTIONAL.has(i) && <span className="optional">optional</span>}
            </button>
          </li>
        ))}
      </ol>
      {topError && <div className="alert" role="alert">{topError}</div>}
      {sections[step]}
    </Modal>
  );
}

export function HostWizardHost() {
  const request = useStore(uiStore, (s) => s.wizard);
  if (!request) return null;
  return <Wizard key={JSON.stringify(request)} request={request} />;
}
