// The host wizard: adds a host in steps with a connection test, or edits
// one in freely chosen sections. A credential made for the test is created
// once, updated when its form changes, and deleted again when the wizard
// closes without a saved host.

import { useEffect, useMemo, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { hostTestOffer, nodeEditorSections } from '../base/main_view_slots';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { openWizard, uiStore, type WizardRequest } from '../base/ui_store';
import { buildTreeIndex, inherited, parentOfHost, type TreeIndex } from '../tree';
import { AccountsEditor } from './accounts_editor';
import { editorsApi } from './api';
import { AuthStep, ConnectionStep, type InheritedSources, OptionsStep, OrganisationStep, type Source, TestStep } from './host_wizard_steps';
import type { EffectiveHost, TestConnectionResult } from './types';
import { type ConnectionErrors, checkConnection, dropEditedErrors, type HostForm, hostFormFrom, hostInput, keyToCheck, newHostForm } from './validation';
import { useWizardCredential } from './wizard_credential';

const ADD_STEPS = ['Connection', 'Authentication', 'Organisation', 'Options', 'Test & trust'];
const EDIT_STEPS = ['Connection', 'Authentication', 'Organisation', 'Options', 'Test & trust', 'Accounts'];
const OPTIONAL = new Set([2, 3]);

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

const AUTH_STEP = 1;

function Wizard({ request }: { request: WizardRequest }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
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
  const credential = useWizardCredential(request);

  useEffect(() => {
    if (request.mode === 'edit') editorsApi.getEffectiveHost(request.hostId).then(setEffective, () => undefined);
  }, [request]);

  const setForm = (change: Partial<HostForm>) => {
    setFormState((f) => ({ ...f, ...change }));
    setErrors((e) => dropEditedErrors(e, change));
    if ('draft' in change || 'authMode' in change || 'credentialId' in change) setAuthError(null);
    setTest(null);
  };
  const close = () => openWizard(null);
  const steps = editing ? [...EDIT_STEPS, ...nodeEditorSections.map((x) => x.hostStep)] : ADD_STEPS;
  const from: InheritedSources = {
    username: inheritedValue(index, form, host, effective, 'username'),
    credential: inheritedValue(index, form, host, effective, 'credentialId'),
    jumpHost: inheritedValue(index, form, host, effective, 'jumpHostId'),
    profile: inheritedValue(index, form, host, effective, 'profileId'),
  };
  const usernameFrom = from.username;
  const credentialFrom = from.credential;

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

  // The credential id the host uses; undefined when the login step refuses
  // what it holds, which it then shows with the reason.
  function resolveCredential(): Promise<string | null | undefined> {
    return credential.resolve(form, usernameFrom?.value, (message) => {
      setAuthError(message);
      setStep(AUTH_STEP);
    });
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
      credential.markSaved();
      toast.success(host ? `Saved ${result.name}.` : `Added ${result.name}.`);
      close();
      if (offerTicked) offer?.afterSave({ id: result.id, name: result.name });
    } catch (error) {
      failure(error, 'Could not save the host');
    } finally {
      setSaving(false);
    }
  }

  const stepProps = { form, setForm, from };
  const sections = [
    <ConnectionStep key="connection" {...stepProps} errors={errors} />,
    <AuthStep key="auth" {...stepProps} authError={authError} />,
    <OrganisationStep key="organisation" {...stepProps} index={index} />,
    <OptionsStep key="options" {...stepProps} index={index} host={host} />,
    <TestStep key="test" {...stepProps} testing={testing} runTest={() => void runTest()} test={test}
      offer={offer} offerStart={offerStart} offerTicked={offerTicked} setInstallKey={setInstallKey} />,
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
