// The admin setup the interface runs: the form for the chosen hosts, the
// preview, and one run at a time with its per-host progress. Kept light:
// the event routes load this module.

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { createStore } from '../base/store';
import { adminApi } from './api';
import { adminNameError, DEFAULT_ADMIN_USER, mergeResult, startable } from './admin_rules';
import type { AdminRule, AdminSetupInput, AdminSetupPreview, AdminSetupResult, AdminTarget } from './types';

export interface AdminForm {
  // The "Act as" choice: an account id ("" for the default login) for one
  // host, "label:{label}" for an account label on several.
  account: string;
  username: string;
  existingUser: boolean;
  rule: AdminRule;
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
  stage: 'form' | 'previewing' | 'preview' | 'running' | 'done';
  preview: AdminSetupPreview[];
  operationId: string | null;
  results: AdminSetupResult[];
  error: string | null;
}

const initial: AdminState = {
  hostIds: null,
  groupName: null,
  form: { account: '', username: DEFAULT_ADMIN_USER, existingUser: false, rule: 'restricted' },
  nameError: null,
  stage: 'form',
  preview: [],
  operationId: null,
  results: [],
  error: null,
};

export const adminStore = createStore<AdminState>(initial);

const newId = () => globalThis.crypto.randomUUID();

export function openAdminSetup(hostIds: string[], groupName: string | null = null): void {
  if (adminStore.getState().stage === 'running') {
    adminStore.setState({ hostIds: adminStore.getState().hostIds });
    return;
  }
  adminStore.setState({ ...initial, hostIds, groupName });
}

export function closeAdminSetup(): void {
  if (adminStore.getState().stage === 'running') return;
  adminStore.setState(initial);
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
    username: form.username,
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

// Runs the setup on the hosts the preview accepted.
export async function confirmAdminSetup(): Promise<void> {
  const targets = startable(adminStore.getState().preview).map((h) => ({ hostId: h.hostId, accountId: h.accountId }));
  if (targets.length === 0) return;
  const operationId = newId();
  adminStore.setState({ stage: 'running', operationId, results: [], error: null });
  try {
    const reply = await adminApi.setUpAdminAccount(input(operationId, targets));
    adminStore.setState({ stage: 'done', results: reply.results });
  } catch (e) {
    adminStore.setState({ stage: 'done', error: errorMessage(e) });
  }
}

export function applyAdminProgress(operationId: string, result: unknown): void {
  const state = adminStore.getState();
  if (state.operationId !== operationId || state.stage !== 'running') return;
  adminStore.setState({ results: mergeResult(state.results, result as AdminSetupResult) });
}
