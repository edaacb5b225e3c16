// The admin setup the interface runs: the form for the chosen hosts, the
// preview, and one run at a time with its per-host progress. Kept light:
// the event routes load this module.

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { createStore } from '../base/store';
import { adminApi } from './api';
import { mergeResult, startable } from './admin_rules';
import type { AdminRule, AdminSetupInput, AdminSetupPreview, AdminSetupResult } from './types';

export interface AdminForm {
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
  stage: 'form' | 'previewing' | 'preview' | 'running' | 'done';
  preview: AdminSetupPreview[];
  operationId: string | null;
  results: AdminSetupResult[];
  error: string | null;
}

const initial: AdminState = {
  hostIds: null,
  groupName: null,
  form: { username: '', existingUser: false, rule: 'full' },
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
  adminStore.setState({ form: { ...adminStore.getState().form, ...change } });
}

function input(operationId: string, hostIds: string[]): AdminSetupInput {
  const { form } = adminStore.getState();
  return {
    operationId,
    targets: hostIds.map((hostId) => ({ hostId, accountId: null })),
    username: form.username,
    existingUser: form.existingUser,
    rule: form.rule,
    keyType: null,
    origin: env().windowLabel,
    fault: null,
  };
}

export async function previewAdminSetup(): Promise<void> {
  const { hostIds } = adminStore.getState();
  if (!hostIds) return;
  adminStore.setState({ stage: 'previewing', error: null });
  try {
    const reply = await adminApi.previewAdminSetup(input(newId(), hostIds));
    adminStore.setState({ stage: 'preview', preview: reply.hosts });
  } catch (e) {
    adminStore.setState({ stage: 'form', error: errorMessage(e) });
  }
}

// Runs the setup on the hosts the preview accepted.
export async function confirmAdminSetup(): Promise<void> {
  const hosts = startable(adminStore.getState().preview).map((h) => h.hostId);
  if (hosts.length === 0) return;
  const operationId = newId();
  adminStore.setState({ stage: 'running', operationId, results: [], error: null });
  try {
    const reply = await adminApi.setUpAdminAccount(input(operationId, hosts));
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
