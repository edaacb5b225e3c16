// The admin setup the interface runs: the form for the chosen hosts, the
// preview, and one run at a time with its per-host progress. Kept light:
// the event routes load this module.

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { refreshCredentials, refreshTree } from '../base/core_data';
import { captionPrompts } from '../base/prompt_caption';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { adminApi } from './api';
import { adminNameError, DEFAULT_ADMIN_USER, mergeResult, runSummary, runTitle, startable } from './admin_rules';
import type { AdminRule, AdminSetupInput, AdminSetupPreview, AdminSetupResult, AdminTarget } from './types';

export interface AdminForm {
  // The "Act as" choice: an account id ("" for the default login) for one
  // host, "label:{label}" for an account label on several.
  account: string;
  username: string;
  existingUser: boolean;
  rule: AdminRule;
}

// The running or last setup. It outlives the form: hidden, it goes on, and
// it stays until its finished dialog is closed or the vault locks.
export interface AdminOp {
  id: string;
  title: string;
  results: AdminSetupResult[];
  done: boolean;
  error: string | null;
  visible: boolean;
}

export interface AdminState {
  // The hosts the dialog is open for; null: closed.
  hostIds: string[] | null;
  // The group it was opened from, whose hosts these are; null for hosts
  // chosen one by one.
  groupName: string | null;
  form: AdminForm;
  // The user name's fault found when the form was sent.
  nameError: string | null;
  stage: 'form' | 'previewing' | 'preview';
  preview: AdminSetupPreview[];
  error: string | null;
  op: AdminOp | null;
}

const initial: AdminState = {
  hostIds: null,
  groupName: null,
  form: { account: '', username: DEFAULT_ADMIN_USER, existingUser: false, rule: 'restricted' },
  nameError: null,
  stage: 'form',
  preview: [],
  error: null,
  op: null,
};

type AdminRequest = Omit<AdminState, 'op'>;
const closedRequest: AdminRequest = (({ op: _op, ...request }) => request)(initial);

export const adminStore = createStore<AdminState>(initial);

const newId = () => globalThis.crypto.randomUUID();

export function openAdminSetup(hostIds: string[], groupName: string | null = null): void {
  adminStore.setState({ ...closedRequest, hostIds, groupName });
}

// Closes the form or preview; a setup already started is not touched.
export function closeAdminSetup(): void {
  adminStore.setState(closedRequest);
}

// The vault locked: the form and the setup's dialog both go.
export function resetAdminSetup(): void {
  adminStore.setState(initial);
}

export const adminSetupRunning = () => {
  const { op } = adminStore.getState();
  return !!op && !op.done;
};

// Close or Hide of the progress dialog: a finished setup is forgotten, a
// running one goes on out of sight and reports its outcome as a toast.
export function closeAdminProgress(): void {
  const { op } = adminStore.getState();
  if (!op) return;
  if (op.done) return adminStore.setState({ op: null });
  adminStore.setState({ op: { ...op, visible: false } });
  toast.info('The admin setup continues in the background.');
}

export function setForm(change: Partial<AdminForm>): void {
  const { form, nameError } = adminStore.getState();
  adminStore.setState({ form: { ...form, ...change }, nameError: change.username === undefined ? nameError : null });
}

function input(operationId: string, targets: AdminTarget[]): AdminSetupInput {
  const { form } = adminStore.getState();
  return {
    operationId,
    targets,
    username: form.username.trim(),
    existingUser: form.existingUser,
    rule: form.rule,
    keyType: null,
    origin: env().windowLabel,
    fault: null,
  };
}

// Checks the form, then has the engine read the hosts and list every step
// for the logins `targets` the "Act as" choice found.
export async function previewAdminSetup(targets: AdminTarget[]): Promise<void> {
  const { hostIds, form } = adminStore.getState();
  if (!hostIds) return;
  const nameError = adminNameError(form.username);
  if (nameError) return adminStore.setState({ nameError });
  if (targets.length === 0) return adminStore.setState({ error: 'None of these hosts has that account.' });
  adminStore.setState({ stage: 'previewing', error: null, nameError: null });
  try {
    const reply = await adminApi.previewAdminSetup(input(newId(), targets));
    adminStore.setState({ stage: 'preview', preview: reply.hosts });
  } catch (e) {
    adminStore.setState({ stage: 'form', error: errorMessage(e) });
  }
}

function finish(id: string, change: Pick<AdminOp, 'results' | 'error'>): void {
  const { op } = adminStore.getState();
  if (op?.id !== id) return;
  adminStore.setState({ op: { ...op, ...change, done: true } });
  // The new account and its key credential.
  void refreshCredentials();
  void refreshTree();
  if (op.visible) return;
  if (change.error !== null) return void toast.error(change.error);
  const summary = runSummary(change.results, false);
  if (summary.ok) toast.success(summary.text);
  else toast.error(summary.text);
}

// Runs the setup on the hosts the preview accepted, one setup at a time.
export async function confirmAdminSetup(): Promise<void> {
  const { preview, form } = adminStore.getState();
  const ready = startable(preview);
  if (ready.length === 0) return;
  const targets = ready.map((h) => ({ hostId: h.hostId, accountId: h.accountId }));
  const request = input(newId(), targets);
  adminStore.setState(closedRequest);
  if (adminSetupRunning()) return void toast.warning('Another admin setup is still running. Wait for it to finish.');
  const id = request.operationId;
  const title = runTitle(form.username, ready.map((h) => h.hostName));
  adminStore.setState({ op: { id, title, results: [], done: false, error: null, visible: true } });
  const endCaption = captionPrompts(title);
  try {
    const reply = await adminApi.setUpAdminAccount(request);
    finish(id, { results: reply.results, error: null });
  } catch (e) {
    const op = adminStore.getState().op;
    finish(id, { results: op?.results ?? [], error: `Could not set up the admin account: ${errorMessage(e)}` });
  } finally {
    endCaption();
  }
}

// A progress event of the current, unfinished setup; others are stale.
export function applyAdminProgress(operationId: string, result: unknown): void {
  const { op } = adminStore.getState();
  if (op?.id !== operationId || op.done) return;
  adminStore.setState({ op: { ...op, results: mergeResult(op.results, result as AdminSetupResult) } });
}
