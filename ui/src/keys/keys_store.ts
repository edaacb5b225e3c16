// The key operations the interface runs: one deployment or rotation at a
// time with its per-login progress, the open key dialogs, and the health
// report. Kept light: the event routes load this module.

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import type { CredentialRecord } from '../base/api/types';
import { coreDataStore, refreshCredentials } from '../base/core_data';
import { captionPrompts } from '../base/prompt_caption';
import { createStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { keysApi } from './api';
import { exportPassphraseProblem, mergeResult, operationSummary, rotationQuestion } from './key_rules';
import type { CredentialHealth, KeyHostResult, KeyTarget } from './types';

export interface KeyOp {
  id: string;
  kind: 'deploy' | 'rotate';
  title: string;
  credentialId: string;
  results: KeyHostResult[];
  done: boolean;
  error: string | null;
  visible: boolean;
}

export interface KeysState {
  op: KeyOp | null;
  // The open install request: the hosts to install on (empty: the user
  // picks), the group they came from, and the key and account when they are
  // chosen already.
  deploy: { hostIds: string[]; groupId?: string | null; credentialId: string | null; accountId?: string | null } | null;
  generate: { then?: (credential: CredentialRecord) => void } | null;
  exportId: string | null;
  passwordLogin: { hostId: string; enable: boolean } | null;
  health: CredentialHealth | null;
  // Raised by every keyDeploymentsChanged.
  tick: number;
}

export const keysStore = createStore<KeysState>({
  op: null,
  deploy: null,
  generate: null,
  exportId: null,
  passwordLogin: null,
  health: null,
  tick: 0,
});

const newId = () => globalThis.crypto.randomUUID();

function credentialLabel(id: string): string {
  return coreDataStore.getState().credentials.find((c) => c.id === id)?.label ?? 'the key';
}

export function isRunning(): boolean {
  const op = keysStore.getState().op;
  return !!op && !op.done;
}

// A progress event of the running operation; others are stale and dropped.
export function applyProgress(operationId: string, result: unknown): void {
  const op = keysStore.getState().op;
  if (!op || op.id !== operationId || op.done) return;
  keysStore.setState({ op: { ...op, results: mergeResult(op.results, result as KeyHostResult) } });
}

export function deploymentsChanged(): void {
  keysStore.setState({ tick: keysStore.getState().tick + 1 });
}

// The dialog's title while the change runs, and once it has finished.
export function operationTitle(kind: 'deploy' | 'rotate', label: string, done: boolean): string {
  if (kind === 'deploy') return done ? `Finished installing ${label}` : `Installing ${label}`;
  return done ? `Finished rotating ${label}` : `Rotating ${label}`;
}

async function runOperation(kind: 'deploy' | 'rotate', credentialId: string, run: (id: string) => Promise<{ results: KeyHostResult[] }>): Promise<void> {
  if (isRunning()) {
    toast.warning('Another key change is still running. Wait for it to finish.');
    return;
  }
  const id = newId();
  const label = credentialLabel(credentialId);
  const title = operationTitle(kind, label, false);
  const finished = operationTitle(kind, label, true);
  keysStore.setState({ op: { id, kind, title, credentialId, results: [], done: false, error: null, visible: true }, deploy: null });
  const endCaption = captionPrompts(title);
  try {
    const reply = await run(id);
    const op = keysStore.getState().op;
    if (op?.id === id) keysStore.setState({ op: { ...op, title: finished, results: reply.results, done: true } });
    const summary = operationSummary(kind, reply.results);
    if (reply.results.some((r) => r.status === 'failed' || r.status === 'verifyFailed')) toast.warning(summary);
    else toast.success(summary);
  } catch (error) {
    const op = keysStore.getState().op;
    if (op?.id === id) keysStore.setState({ op: { ...op, title: finished, done: true, error: errorMessage(error) } });
  } finally {
    endCaption();
  }
  void refreshCredentials();
}

export function deployKey(credentialId: string, targets: KeyTarget[]): Promise<void> {
  return runOperation('deploy', credentialId, (id) => keysApi.deployKey(id, credentialId, targets, env().windowLabel));
}

export function rotateKey(credentialId: string): Promise<void> {
  return runOperation('rotate', credentialId, (id) => keysApi.rotateKey(id, credentialId, env().windowLabel));
}

// Rotation changes every host that uses the key: asked first.
export async function askToRotate(credential: CredentialRecord): Promise<void> {
  const ok = await confirmDialog({
    title: 'Rotate key?',
    message: rotationQuestion(credential),
    detail: 'A host where any step fails keeps the old key and login, and is listed in the results.',
    confirm: 'Rotate key',
  });
  if (ok) await rotateKey(credential.id);
}

// The host wizard's offer, once the new host is saved: a new ed25519 key
// for it, installed on its default login.
export async function installNewKeyOn(host: { id: string; name: string }): Promise<void> {
  let made: CredentialRecord;
  try {
    made = await keysApi.generateKey(`${host.name} key`, 'ed25519', null);
    await refreshCredentials();
  } catch (error) {
    toast.error(`Could not generate a key for ${host.name}: ${errorMessage(error)}`);
    return;
  }
  await deployKey(made.id, [{ hostId: host.id, accountId: null }]);
}

export function closeOperation(): void {
  const op = keysStore.getState().op;
  if (!op) return;
  // A running operation goes on; only its dialog closes.
  keysStore.setState({ op: op.done ? null : { ...op, visible: false } });
}

// Generate: the new credential, or the error's text for the dialog.
export async function generateKey(name: string, keyType: 'ed25519' | 'rsa', comment: string): Promise<string | null> {
  const label = name.trim();
  if (!label) return 'Give the key a name.';
  try {
    const made = await keysApi.generateKey(label, keyType, comment.trim() || null);
    await refreshCredentials();
    toast.success(`Generated ${made.label}.`);
    const then = keysStore.getState().generate?.then;
    keysStore.setState({ generate: null });
    then?.(made);
    return null;
  } catch (error) {
    return errorMessage(error);
  }
}

// Export: asks where, then writes; null when done or cancelled, else the
// problem for the dialog.
export async function exportKey(credential: CredentialRecord, passphrase: string, repeated: string, defaultName: string): Promise<string | null> {
  const problem = exportPassphraseProblem(passphrase, repeated);
  if (problem) return problem;
  const path = await platform().pickSaveFile({ title: `Export ${credential.label}`, defaultPath: defaultName });
  if (path === null) return null;
  try {
    await keysApi.exportKey(credential.id, path, passphrase);
    toast.success(`Saved ${credential.label} to ${path} and ${path}.pub.`);
    keysStore.setState({ exportId: null });
    return null;
  } catch (error) {
    return errorMessage(error);
  }
}

export async function copyPublicKey(credential: CredentialRecord): Promise<void> {
  try {
    await platform().writeClipboard(await keysApi.getPublicKey(credential.id));
    toast.success(`Copied the public key of ${credential.label}.`);
  } catch (error) {
    toast.error(`Could not copy the public key: ${errorMessage(error)}`);
  }
}

// The password-login switch of a host's own login: null when done, else
// the engine's sentence for the dialog.
export async function switchPasswordLogin(hostId: string, enable: boolean): Promise<string | null> {
  try {
    const host = await keysApi.setPasswordLogin(hostId, null, enable, env().windowLabel);
    toast.success(enable ? `Password login is back on for ${host.name}.` : `Password login is off on ${host.name}.`);
    keysStore.setState({ passwordLogin: null });
    return null;
  } catch (error) {
    return errorMessage(error);
  }
}

// Reports asked for in quick succession can answer out of order: only the
// latest one is shown.
let healthAsked = 0;

export async function loadHealth(): Promise<string | null | undefined> {
  const asked = ++healthAsked;
  try {
    const health = await keysApi.getCredentialHealth();
    if (asked !== healthAsked) return undefined;
    keysStore.setState({ health });
    return null;
  } catch (error) {
    return asked === healthAsked ? errorMessage(error) : undefined;
  }
}

export function resetKeysOnLock(): void {
  keysStore.setState({ deploy: null, generate: null, exportId: null, passwordLogin: null, health: null, op: isRunning() ? keysStore.getState().op : null });
}
